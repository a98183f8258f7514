// Morrant's own texts, in one place. UTF-8; lines are separated by a single
// carriage return, two in a row make an empty line.
#pragma once

#include "BuildSettings.h"
#include "common/OneAtATime.h"
#include "common/RestartText.h"

namespace texts {

// Not inline, unlike Kelvane's: the two programs' texts share these names, and
// a program built from both must not merge them into one.
constexpr const char* kApplicationTitle = kUninstallerTitle;
constexpr char kFormCaption[] = "Deinstallation von BDE";
// Label1 until the window is shown.
constexpr char kLabelAtStart[] = "Möchten Sie Borland Database Engine wirklich vom System entfernen?";

constexpr char kQuestion[] =
    "Möchten Sie Borland Database Engine wirklich vom System entfernen?\r"
    "\r"
    "Sie haben danach nicht mehr die Möglichkeit, bestimmte Datenbank-\r"
    "anwendungen zu nutzen. Die Deinstallation wird daher nicht empfohlen.";

// After the removal, with the distributor's web address.
constexpr char kClosing[] =
    "Borland Database Engine wurde erfolgreich von Ihrem System entfernt.\r"
    "\r"
    "Sie können nun keine BDE-Basierenden Datenbankanwendungen\r"
    "mehr nutzen. Sie können jedoch zu einem späteren Zeitpunkt BDE\r"
    "wieder von " KELVANE_WEB_ADDRESS " beziehen.";
// Follows the closing text when a file in use goes at the next start: on the
// line below it, as the window has room for one more line above the button.
constexpr char kRestartFinishes[] = "\r" KELVANE_RESTART_FINISHES("die Deinstallation");

// The error the removal ends with when something of the engine stays that
// nothing will finish.
constexpr char kRemovalIncomplete[] =
    "Borland Database Engine konnte nicht vollständig entfernt werden. Die Deinstallation kann wiederholt werden.";

}  // namespace texts
