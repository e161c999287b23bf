/*
 * Packs the panel pictures into a ZIP held in memory and turns a project name into a file stem.
 * build_zip reads the panels one after another and hands their bytes to an Archive, which wraps a
 * libzip handle writing into a memory buffer. libzip builds the output when the archive is closed,
 * so entries must be added before finish(), which closes it and reads the buffer back. An AppError
 * at any step leaves no result, and unwinding discards the half-built archive.
 */
#include "services/export/zip.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/error.hpp"
#include "support/text.hpp"

namespace kivo::exports {
namespace {

// 1980-01-01 00:00:00, the earliest time the entry fields can hold.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
// The Unix file mode belongs in the upper 16 bits of the external attributes, hence the shift; it
// has this meaning because add() sets ZIP_OPSYS_UNIX with it.
constexpr zip_uint32_t kRegularFile0644 = (S_IFREG | 0644u) << 16;

// Index 0 with ext "png" gives "01.png". Two digits is a minimum, so index 99 gives "100" and
// nothing is cut off.
std::string entry_name(const Panel& panel) {
  char number[16];
  std::snprintf(number, sizeof number, "%02u", panel.index + 1);
  return number + ("." + panel.ext);
}

// The text returned by libzip belongs to the error object, so it is copied into a string before
// that object is finalised.
std::string error_text(zip_error_t* error) {
  return zip_error_strerror(error);
}

// Freeing a source drops one reference; the buffer goes away with the last one.
struct SourceCloser {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceCloser>;

// The archive is written into `buffer`, which outlives it so the bytes can be read back.
class Archive {
 public:
  Archive() {
    zip_error_t error;
    zip_error_init(&error);
    buffer_.reset(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (buffer_)
      archive_ = zip_open_from_source(buffer_.get(), ZIP_TRUNCATE, &error);
    if (!archive_) {
      const std::string text = error_text(&error);
      zip_error_fini(&error);
      throw AppError::error("zip 写入失败: " + text);
    }
    zip_error_fini(&error);
    // The opened archive has taken over the reference that buffer_ held and gives it up on
    // closing. This second reference keeps the buffer alive for finish() to read.
    zip_source_keep(buffer_.get());
  }
  // A non-null archive_ means finish() has not succeeded, so the entries are dropped without being
  // written. buffer_ is released after this body.
  ~Archive() {
    if (archive_)
      zip_discard(archive_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  void add(const std::string& name, std::string bytes) {
    if (bytes.size() > UINT32_MAX)
      throw AppError::error("zip 写入失败: 文件超过 4 GiB");
    // libzip reads the data at close; it frees the copy it owns then.
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    // At least one byte is requested above because malloc(0) may return null, which would look
    // like running out of memory for an empty file.
    if (!copy)
      throw AppError::error("zip 写入失败: 内存不足");
    std::ranges::copy(bytes, static_cast<char*>(copy));
    zip_source_t* source = zip_source_buffer(archive_, copy, bytes.size(), 1);
    // Ownership moves in steps: the copy is freed by hand until a source exists, then freeing the
    // source frees it too, and once zip_file_add succeeds the archive owns both. A name already in
    // the archive makes zip_file_add fail.
    if (!source) {
      std::free(copy);
      fail_write();
    }
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail_write();
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, entry, ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_dostime(archive_, entry, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0)
      fail_write();
  }

  std::string finish() {
    // A successful close frees the handle, so archive_ is cleared to keep the destructor from
    // discarding it again. After a failed close the handle is still ours and the destructor
    // discards it.
    if (zip_close(archive_) != 0)
      throw AppError::error("zip 收尾失败: " + error_text(zip_get_error(archive_)));
    archive_ = nullptr;
    zip_stat_t stat;
    if (zip_source_stat(buffer_.get(), &stat) != 0 || zip_source_open(buffer_.get()) != 0)
      throw AppError::error("zip 收尾失败: " + error_text(zip_source_error(buffer_.get())));
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(buffer_.get(), bytes.data(), stat.size);
    zip_source_close(buffer_.get());
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
      throw AppError::error("zip 收尾失败: " + error_text(zip_source_error(buffer_.get())));
    return bytes;
  }

 private:
  [[noreturn]] void fail_write() {
    throw AppError::error("zip 写入失败: " + error_text(zip_get_error(archive_)));
  }

  Source buffer_;
  zip_t* archive_ = nullptr;
};

// U+FF0E is punctuation to Unicode and would fail the checks below, so it is listed here. The
// number categories cover "7", "Ⅳ" and "²" alike.
bool is_kept(char32_t c) {
  if (c == U'-' || c == U'.' || c == U'_' || c == U'\uFF0E')
    return true;
  if (text::is_alphabetic(c))
    return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

}  // namespace

std::string build_zip(const std::vector<Panel>& panels, const std::filesystem::path& storage_dir) {
  Archive archive;
  for (const Panel& panel : panels) {
    auto bytes = read_panel(storage_dir, panel);
    if (!bytes)
      throw AppError::error("读取分镜图失败: " + bytes.error().message());
    archive.add(entry_name(panel), std::move(*bytes));
  }
  return archive.finish();
}

// "Ep. 1: Rain" becomes "Ep.1Rain": dropped characters leave no gap or substitute. next_scalar
// moves i forward, which is why the loop has no increment.
std::string safe_name(std::string_view project_name) {
  const std::string_view trimmed = text::trim(project_name);
  std::string kept;
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t c = text::next_scalar(trimmed, i);
    if (is_kept(c))
      text::append_utf8(kept, c);
  }
  return kept.empty() ? "comic" : kept;
}

}  // namespace kivo::exports
