/*
 * Checks that a wrapped database step returns its value, that a database error is turned into an
 * application error, and that an application error passes through as it is.
 */
#include "db/or_app_error.hpp"

#include <gtest/gtest.h>

namespace kivo::db {
namespace {

// A function in place of a prefix can choose both the code and the message, here putting the
// database text behind "storage:".
AppError worded(const Error& e) {
  return AppError("存储失败", std::string("storage:") + e.what());
}

TEST(OrAppError, RewordsOnlyDatabaseFailures) {
  EXPECT_EQ(or_app_error("查询项目失败: ", [] { return 7; }), 7);
  try {
    or_app_error("查询项目失败: ", [] { throw Error("disk I/O error"); });
    // Reached only if nothing was thrown; without it a swallowed error would let the test pass.
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e, AppError::error("查询项目失败: disk I/O error"));
  }
  try {
    or_app_error(worded, [] { throw Error("busy"); });
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e, AppError("存储失败", "storage:busy"));
  }
  try {
    // This wording drops the database text, so "locked" must not appear in the result.
    or_app_error(message_only("读取最新分镜失败"), [] { throw Error("locked"); });
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e, AppError::error("读取最新分镜失败"));
  }
  // A step's own AppError is already worded; a prefix in front of it would say it twice.
  try {
    or_app_error("读取失败: ", [] { throw AppError::not_found("项目不存在"); });
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e, AppError::not_found("项目不存在"));
  }
}

}  // namespace
}  // namespace kivo::db
