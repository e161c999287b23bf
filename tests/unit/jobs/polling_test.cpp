/*
 * Checks the two polling queries, get_workspace_job and list_active_jobs, against jobs made
 * through the free functions of the registry. The project lookup is passed in as a callback, so a
 * test decides whether a project exists, is missing or cannot be looked up. The tests share one
 * registry, and each uses newly generated project ids to keep clear of the others' jobs.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "services/jobs/out.hpp"
#include "services/jobs/polling.hpp"
#include "services/jobs/registry.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "testkit/expect_app_error.hpp"

namespace kivo::jobs {
namespace {

namespace job = kivo::jobs;
using testkit::expect_app_error;

// A workspace that holds only the listed projects.
ProjectExists workspace_with(std::set<std::string> projects) {
  // The set is moved into the callback, which then owns its ids and can outlive this call.
  return [projects = std::move(projects)](std::string_view id) -> std::expected<bool, std::string> {
    return projects.contains(std::string(id));
  };
}

const ProjectExists kBrokenDatabase = [](std::string_view) -> std::expected<bool, std::string> {
  return std::unexpected("disk I/O error");
};

TEST(GetJob, AnswersAFinishedJobWithItsFinalState) {
  const std::string project = new_id();
  const job::Job started = job::create_batch_job(project, 2);
  job::with_job(started.id, job::update::ShotOk{"s-1", "images/a.png"});
  job::with_job(started.id, job::update::ShotFailed{"s-2", "图片生成失败"});
  job::with_job(started.id, job::update::FinishCounted{});

  const ojson out = get_workspace_job(started.id, workspace_with({project}));
  EXPECT_EQ(out["status"], "done");
  EXPECT_EQ(out["done"], 1);
  EXPECT_EQ(out["failed"], 1);
  EXPECT_EQ(out["results"]["s-2"]["error"], "图片生成失败");
  EXPECT_EQ(out, job::to_out(*job::get_job(started.id)).to_json());
}

TEST(GetJob, RefusesUnknownJobsAndJobsOfProjectsNotInTheWorkspace) {
  const job::Job other = job::try_create_split_job(new_id());
  const auto mine = workspace_with({new_id()});
  // An unknown job and a job of a foreign project are both "not found" but with different
  // messages. A failed lookup is a plain error that carries the database's text after the prefix.
  expect_app_error([&] { get_workspace_job(new_simple_id(), mine); },
                   AppError::not_found("任务不存在"));
  expect_app_error([&] { get_workspace_job(other.id, mine); }, AppError::not_found("项目不存在"));
  expect_app_error([&] { get_workspace_job(other.id, kBrokenDatabase); },
                   AppError::error("查询项目失败: disk I/O error"));
}

TEST(ListActiveJobs, ListsOnlyActiveJobsOfAProjectInTheWorkspace) {
  const std::string project = new_id();
  const auto workspace = workspace_with({project});
  EXPECT_EQ(list_active_jobs(project, workspace), ojson::array());

  const job::Job finished = job::create_batch_job(project, 0);
  job::with_job(finished.id, job::update::FinishCounted{});
  // The guard is kept in a variable so that its entry still exists while the list is read. The
  // entry is active, yet it must not be listed.
  const auto guard = job::try_lock_shot_reorder(project);
  EXPECT_EQ(list_active_jobs(project, workspace), ojson::array());

  // The guard is still held here, and a batch job is not refused because of it.
  const job::Job running = job::create_batch_job(project, 3);
  ojson expected = ojson::array();
  expected.push_back(job::to_out(running).to_json());
  EXPECT_EQ(list_active_jobs(project, workspace), expected);
}

TEST(ListActiveJobs, RefusesProjectsNotInTheWorkspaceEvenWithJobs) {
  const std::string project = new_id();
  job::create_batch_job(project, 1);
  // The project has an active job, so a query that left out the workspace check would return a
  // list here instead of throwing.
  expect_app_error([&] { list_active_jobs(project, workspace_with({})); },
                   AppError::not_found("项目不存在"));
  expect_app_error([&] { list_active_jobs(project, kBrokenDatabase); },
                   AppError::error("查询项目失败: disk I/O error"));
}

}  // namespace
}  // namespace kivo::jobs
