#pragma once

// Columns of the unit table that queries and analyses select units by.

#include <QString>

inline const QString kUnitType = QStringLiteral("UnitTypeCode");
inline const QString kAtBJ = QStringLiteral("IsAtBJ");
inline const QString kUnitCode = QStringLiteral("UnitCode");
