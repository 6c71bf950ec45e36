#pragma once

#include "core/UntParentshow.h"

// Stands in for a feature form that a later part of the program provides:
// an empty form with the feature's caption.
class TFrmFeaturePlaceholder : public TFrmParentshow
{
    Q_OBJECT
public:
    TFrmFeaturePlaceholder(const QString &caption, QWidget *parent = nullptr);
};
