#pragma once

#include <filesystem>
#include <memory>

#include "support/ids.hpp"

namespace kivo::db {
class Pool;
}

namespace kivo {

// The handle every workspace command and job works on. Copies share the pool, so a job keeps
// working after the session that started it has ended.
struct Workspace {
  std::filesystem::path storage_dir;
  std::filesystem::path export_dir;
  std::filesystem::path video_replacement_dir;
  std::shared_ptr<db::Pool> pool;
  Uuid owner;
};

}  // namespace kivo
