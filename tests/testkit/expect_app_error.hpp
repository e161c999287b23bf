#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "support/error.hpp"

namespace kivo::testkit {

// Runs the call and checks that it throws exactly this AppError.
template <class Call>
void expect_app_error(Call&& call, std::string_view message, std::string_view code) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.code(), code);
  }
}

template <class Call>
void expect_app_error(Call&& call, const AppError& expected) {
  expect_app_error(std::forward<Call>(call), expected.message(), expected.code());
}

}  // namespace kivo::testkit
