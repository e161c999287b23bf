#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/characters/records.hpp"
#include "state/workspace.hpp"
#include "support/args.hpp"

namespace kivo::characters {

// The body of create_character. Persons and products share it; each kind refuses the other's
// fields.
struct CharacterCreate {
  std::string name;
  std::optional<std::string> age;
  std::optional<std::string> gender;
  std::string appearance;
  std::optional<std::string> kind;
  std::optional<std::string> product_size;
  std::optional<std::vector<std::string>> product_sources;
  std::optional<std::vector<std::string>> clothing_sources;
  std::optional<std::string> style_id;
  std::optional<std::string> voice_id;
};

// The body of update_character. The stored kind decides the rules; only age, gender, size,
// style and voice tell null from absent.
struct CharacterUpdate {
  std::optional<std::string> name;
  Field<std::string> age;
  Field<std::string> gender;
  std::optional<std::string> appearance;
  Field<std::string> product_size;
  std::optional<std::vector<std::string>> product_sources;
  std::optional<std::vector<std::string>> clothing_sources;
  Field<std::string> style_id;
  Field<std::string> voice_id;
};

// The product's name, description and size limits; AppError "invalid_character".
void validate_product_text(std::string_view name, std::string_view description,
                           const std::optional<std::string>& size);

// A token that is not blank, else AppError "invalid_token".
void require_product_token(const std::optional<std::string>& token);
void require_clothing_token(const std::optional<std::string>& token);

// Stores the new character, born 'generating', with its sources, starts its first sheet and
// answers the stored record. Nothing is stored unless every check passed.
CharacterOut create_character(const Workspace& workspace, const CharacterCreate& body,
                              const std::optional<std::string>& token);

// Edits a character that is not generating; never starts a generation nor changes the status.
CharacterOut update_character(const Workspace& workspace, std::string_view character_id,
                              const CharacterUpdate& body);

}  // namespace kivo::characters
