#pragma once
// The precompiled header of the test binaries: the libraries' one plus
// GoogleTest and GoogleMock.
#include "pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
