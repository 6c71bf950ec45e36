/*
 * Sets the given caption as window title, which the main window then shows as the current feature.
 */
#include "app/UntFeaturePlaceholder.h"

TFrmFeaturePlaceholder::TFrmFeaturePlaceholder(const QString &caption, QWidget *parent)
    : TFrmParentshow(parent)
{
    setObjectName("FrmFeaturePlaceholder");
    setWindowTitle(caption);
}
