// Headers every test program reads; shared by all of them.
#pragma once

#include "pch_ui.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
