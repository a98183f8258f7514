// Morrant's own texts, in one place. UTF-8; lines are separated by a single
// carriage return, two in a row make an empty line.
#pragma once

namespace texts {

// Not inline, unlike Kelvane's: the two programs' texts share these names, and
// a program built from both must not merge them into one.
constexpr char kApplicationTitle[] = "Morrant";
constexpr char kFormCaption[] = "Deinstallation von BDE";
// Label1 until the window is shown.
constexpr char kLabelAtStart[] = "Möchten Sie Borland Database Engine wirklich vom System entfernen?";

}  // namespace texts
