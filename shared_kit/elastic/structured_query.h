// How Count tells a structured query object from any other value it is handed: the object itself,
// by reference, or a holder that points to one. Every other value (a text, a map, a number, no
// value) is no structured query, and the count then covers the whole index.
#pragma once

#include <any>
#include <concepts>
#include <memory>
#include <type_traits>

#include "platform/esclient/client.h"

namespace shared_kit::elastic {

// The query interface or a class derived from it.
template <typename T>
concept StructuredQuery = std::derived_from<std::remove_cv_t<T>, esclient::Query>;

// A plain, shared or unique pointer, or any other pointer-like holder, of a structured query.
template <typename Holder>
concept StructuredQueryHolder = !StructuredQuery<Holder> && requires(const Holder& holder) {
  { holder == nullptr } -> std::convertible_to<bool>;
  { *holder } -> std::convertible_to<const esclient::Query&>;
};

inline const esclient::Query* StructuredQueryIn(const StructuredQuery auto& query) {
  return std::addressof(static_cast<const esclient::Query&>(query));
}

inline const esclient::Query* StructuredQueryIn(const StructuredQueryHolder auto& holder) {
  if (holder == nullptr) return nullptr;
  return std::addressof(static_cast<const esclient::Query&>(*holder));
}

// A std::any is opened by naming the exact type it holds, so it shows a structured query only when
// it holds a plain or shared pointer to the query interface itself. Hand a holder of a derived
// class as it is rather than inside a std::any.
const esclient::Query* StructuredQueryIn(const std::any& query) noexcept;

template <typename Other>
const esclient::Query* StructuredQueryIn(const Other&) {
  return nullptr;
}

}  // namespace shared_kit::elastic
