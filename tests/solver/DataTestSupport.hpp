#pragma once

// Helpers for the tests of the solver's survey-data modules.

#include <gtest/gtest.h>

#include "support/FatalStop.hpp"
#include "support/Files.hpp"
#include "support/SharedData.hpp"
#include "support/TestFolder.hpp"
