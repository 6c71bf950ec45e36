#pragma once

// A click that opens a window must end there. The second half of a double
// click, or the release of a click whose press opened a window, would
// otherwise land on whatever the new window put under the pointer (its 关闭
// button) or run the command a second time. After a window opens, presses
// that still belong to the opening click (within the double-click interval of
// its release, by the events' own time stamps) are dropped with their release.

// Installs the guard on the application once.
void InstallClickGuard();
// Marks that a window opens now in answer to the last click.
void ArmClickGuard();
