// Logic by its name, yet it reaches for a window class.
#include <QMessageBox>

void Probe() {}
