// The sentence both programs add to their closing text when a restart of
// Windows finishes their work, with the work named: "die Installation", "die
// Deinstallation". A macro, so that each program's text holds it by literal
// concatenation, as it holds the web address.
#pragma once

#define KELVANE_RESTART_FINISHES(work) "Ein Neustart des Rechners schließt " work " ab."
