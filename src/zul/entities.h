// Merging units into entities: the declarations of every unit gathered by
// USR, a USR defined in more than one place split into one entity per place,
// and each reference given to the entity its unit saw.
#pragma once

#include <cstdint>
#include <vector>

#include "zul/collection.h"

namespace kevo::zul {

/// No entity: a reference or container that names nothing recorded.
inline constexpr std::uint32_t NO_ENTITY = 0xFFFFFFFFu;

/// One declaration of an entity, once per place (file and line).
struct DeclRecord {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t first_line = 0;
  std::uint32_t last_line = 0;
  std::uint32_t column = 0;
  std::uint32_t name = 0;
  std::uint32_t parent = NO_ENTITY;  ///< the containing entity
  Kind kind = Kind::Other;
  bool definition = false;  ///< a place where the entity is defined
};

struct Entity {
  std::uint32_t usr = 0;
  std::vector<DeclRecord> records;  ///< in the order the units met them
  bool used = false;                ///< referred to anywhere
};

/// One reference, once per entity and place (file, line, column).
struct EntityRef {
  std::uint32_t entity;
  std::uint32_t file;
  std::uint32_t line;
  std::uint32_t column;
  std::uint32_t params;
  Access access;
};

struct Entities {
  /// By USR id; the entities of one USR lie together. An entity without
  /// records stands for nothing the tables hold.
  std::vector<Entity> list;
  std::vector<EntityRef> refs;  ///< in the order the units met them
};

/// True for the kinds that are data types.
bool is_data_type(Kind kind);

/// Merges the collection's units (files left out and names longer than a
/// name field skipped) into entities.
Entities merge_entities(const Collection& collection);

}  // namespace kevo::zul
