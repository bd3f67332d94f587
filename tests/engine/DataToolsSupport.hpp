#pragma once

// The error check and the survey builders of the data-tool tests.

#include <gmock/gmock.h>

#include "orvel/EngineError.hpp"
#include "support/Surveys.hpp"

#define EXPECT_ENGINE_ERROR(statement, text) \
    EXPECT_THAT([&] { (void)(statement); }, ::testing::ThrowsMessage<::orvel::EngineError>(::testing::StrEq(text)))
