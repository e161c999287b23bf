/*
 * Generates an image for an image project and records it as an output and the project's cover. The
 * project lock is taken before the references are read and held until the function returns, so it
 * covers the request and the save. Checks, the draft and a trial write to storage come before the
 * request. Afterwards the picture goes to disk first and into the database second, with the file
 * deleted if a database error follows.
 */
#include "services/image_projects/generation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "services/generation/image_request.hpp"
#include "services/image_projects/lock.hpp"
#include "services/image_projects/store.hpp"
#include "services/storage/media_store.hpp"
#include "support/error.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"

namespace kivo::image_projects {
namespace {

constexpr std::size_t kProbeNameChars = 6;

AppError unwritable(const std::error_code& ec) {
  return AppError::error("无法写入本地工作区：" + ec.message());
}

// A paid image that cannot be stored is lost, so the folder is tried before the request.
void check_storage_writable(const std::filesystem::path& storage_dir) {
  std::error_code ec;
  std::filesystem::create_directories(storage_dir, ec);
  if (ec)
    throw unwritable(ec);
  // The random part keeps probes from colliding, and O_EXCL makes an existing name an error
  // instead of opening that file. The probe is closed and unlinked at once, so a successful check
  // leaves nothing behind.
  const auto probe = storage_dir / (".tmp" + new_simple_id().substr(0, kProbeNameChars));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw unwritable({errno, std::generic_category()});
  ::close(fd);
  ::unlink(probe.c_str());
}

ImageProjectOutput record_output(const db::Pool& pool, const std::string& project_id,
                                 const std::string& storage_key, const std::string& prompt,
                                 const std::string& aspect_ratio) {
  // The connection is declared before the transaction, so it is destroyed after it. Both
  // statements run on this one connection, which puts the output and the cover in the same commit.
  auto conn = pool.acquire();
  db::Transaction transaction(*conn);
  // RETURNING hands back the stored row, including created_at, which the INSERT does not supply,
  // so no second query is needed.
  auto output = conn->query_one<ImageProjectOutput>(
      "INSERT INTO image_project_outputs (id, project_id, storage_key, prompt, aspect_ratio) "
      "VALUES (?, ?, ?, ?, ?) RETURNING id, storage_key, prompt, aspect_ratio, created_at",
      new_id(), project_id, storage_key, prompt, aspect_ratio);
  // Thrown as db::Error so that save_output handles it like a failed statement: it deletes the
  // file and rewords the message.
  if (!output)
    throw db::Error("没有返回新图片的记录");
  conn->execute(
      "UPDATE projects SET cover_storage_key = ?, "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
      storage_key, project_id);
  transaction.commit();
  return *std::move(output);
}

}  // namespace

ImageProjectOutput save_output(const Workspace& workspace, const std::string& project_id,
                               const std::string& prompt, const std::string& aspect_ratio,
                               const providers::GeneratedImage& picture) {
  const auto key = storage::try_save_image(workspace.storage_dir, picture.bytes, picture.extension);
  if (!key)
    throw AppError::error("生成图片已返回，但保存到本地失败：" + key.error().message());
  try {
    return record_output(*workspace.pool, project_id, *key, prompt, aspect_ratio);
  } catch (const db::Error& e) {
    storage::delete_image(workspace.storage_dir, *key);
    throw AppError::error(std::string("生成图片已返回，但保存项目失败：") + e.what());
  }
}

ImageProjectOutput generate_project_image(const Workspace& workspace, const std::string& project_id,
                                          const ImageProjectDraft& draft,
                                          std::string_view reference_version,
                                          const std::optional<std::string>& token) {
  const Uuid id = parse_project_id(project_id);
  // Unknown ids make no lock file.
  image_project(*workspace.pool, project_id);
  // Lives to the end of the function. A second call for the same project meanwhile fails at once
  // with the busy message instead of waiting.
  const ProjectLock lock = lock_project(workspace.storage_dir, id);
  // The trimmed text is what is sent and recorded with the output, while write_draft below
  // receives the draft as the caller gave it.
  const std::string prompt(text::trim(draft.prompt));
  if (prompt.empty())
    throw AppError::error("请填写生图指令");
  // A blank token is refused here, before the draft is written, so a call without a login leaves
  // the saved draft alone.
  if (!token || text::is_blank(*token))
    throw AppError("请先登录后生成图片", error_code::unauthorized);

  // Read under the lock and compared with the version the caller passed. The same list is later
  // moved into the request, so what was checked is what is sent.
  std::vector<std::string> references = reference_sources(*workspace.pool, project_id);
  check_reference_revision(references, reference_version);
  write_draft(*workspace.pool, project_id, draft);
  check_storage_writable(workspace.storage_dir);

  providers::ImageGenParams request;
  request.reference_images = std::move(references);
  request.aspect_ratio = draft.aspect_ratio;
  request.kind = providers::image_kind::Project{id};
  const providers::GeneratedImage picture = generation::generate_image(token, prompt, request);
  return save_output(workspace, project_id, prompt, draft.aspect_ratio, picture);
}

}  // namespace kivo::image_projects
