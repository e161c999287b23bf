/*
 * Plays back scripted dialog answers: each public method takes the next entry of its kind and
 * treats one of the wrong type like a dismissed dialog.
 */
#include "platform/dialog_script.hpp"

#include "support/files.hpp"

namespace kivo::platform {

DialogScript::DialogScript(std::filesystem::path file) : file_(std::move(file)) {}

json DialogScript::next(const std::string& kind) {
  std::lock_guard lock(mutex_);
  // The turn is counted before the file is read, so a dialog that finds no entry has still used
  // its index: the first takes 0, and the second looks at 1 even if entry 0 was added in between.
  const std::size_t index = used_[kind]++;
  const auto script = parse_json_strict(files::read_file(file_).value_or(""));
  if (!script || !script->is_object() || !script->contains(kind))
    return nullptr;
  const json& answers = (*script)[kind];
  if (!answers.is_array() || index >= answers.size())
    return nullptr;
  return answers[index];
}

std::optional<std::filesystem::path> DialogScript::pick_folder() {
  const json answer = next("pick_folder");
  if (!answer.is_string())
    return std::nullopt;
  return std::filesystem::path(answer.get<std::string>());
}

std::vector<std::filesystem::path> DialogScript::pick_files() {
  const json answer = next("pick_files");
  std::vector<std::filesystem::path> out;
  if (!answer.is_array())
    return out;
  for (const auto& entry : answer) {
    if (entry.is_string())
      out.emplace_back(entry.get<std::string>());
  }
  return out;
}

std::optional<std::string> DialogScript::message_dialog() {
  const json answer = next("message_dialog");
  if (!answer.is_string())
    return std::nullopt;
  return answer.get<std::string>();
}

}  // namespace kivo::platform
