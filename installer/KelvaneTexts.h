// Kelvane's own texts, in one place. UTF-8; lines are separated by a single
// carriage return, two in a row make an empty line.
#pragma once

#include "BuildSettings.h"
#include "common/OneAtATime.h"
#include "common/RestartText.h"

namespace texts {

inline constexpr const char* kApplicationTitle = kInstallerTitle;
inline constexpr char kFormCaption[] = "Installation von BDE";

inline constexpr char kWelcomeHead[] =
    "Willkommen bei der Installation von Borland Database Engine!\r"
    "\r"
    "Borland Database Engine ist ein Datenbanktreiber, der bei vielen\r"
    "Datenbankanwendungen genutzt wird.\r"
    "\r"
    "Information: ";
inline constexpr char kNoEngine[] = "Sie besitzen noch keine funktionsfähige Version.";
inline constexpr char kOlderEngine[] = "Sie besitzen bereits eine ältere, funktionsfähige Version.";
inline constexpr char kSameEngine[] = "Sie besitzen bereits die gleiche, funktionsfähige Version.";
inline constexpr char kNewerEngine[] = "Sie besitzen bereits eine neuere, funktionsfähige Version.";
inline constexpr char kWelcomeClosing[] = "\r\rKlicken Sie auf Weiter, um den Treiber zu installieren.";

// The success text is its head and its closing line. When a file in use was
// replaced, the restart sentence takes the closing line's place: after it,
// with an empty line between, the text would run under the "OK" button.
inline constexpr char kSuccessHead[] =
    "Installation erfolgreich!\r"
    "\r"
    "Borland Database Engine wurde erfolgreich installiert.\r"
    "\r"
    "Sie können nun Datenbankanwendungen mit Borland Database\r"
    "Engine nutzen.\r"
    "\r";
inline constexpr char kSuccessClosing[] = "Eine Deinstallation ist jederzeit möglich, wird jedoch nicht empfohlen.";
inline constexpr char kRestartFinishes[] = KELVANE_RESTART_FINISHES("die Installation");

inline constexpr char kFailure[] =
    "Fehler bei der Installation!\r"
    "\r"
    "Borland Database Engine konnte leider nicht auf Ihrem System\r"
    "installiert werden.\r"
    "\r"
    "Versuchen Sie gegebenenfalls den Treiber neu\r"
    "von " KELVANE_WEB_ADDRESS
    " zu beziehen oder setzen Sie sich mit\r"
    "dem Entwickler in Verbindung (" KELVANE_CONTACT_EMAIL ").";

}  // namespace texts
