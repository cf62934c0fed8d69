#pragma once
// Soft masks set by an ExtGState "SMask": a transparency group whose
// rendered alpha or luminosity modulates what is painted afterwards, with
// everything needed to render it later in a run of its own, and an identity
// under which a rendered mask is reused.
#include <cstdint>
#include <memory>
#include <optional>

#include "bezier/path.hpp"
#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/color_space.hpp"
#include "maldrin_interpret/form_xobject.hpp"
#include "maldrin_interpret/function.hpp"
#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_interpret {

struct InterpreterSettings;
class InterpreterContext;

enum class MaskType : std::uint8_t { Luminosity = 0, Alpha = 1 };

struct SoftMask {
  FormXObject group;
  std::shared_ptr<const InterpreterSettings> settings;
  CacheKey id;
  // The transform and clip bounds in force when the mask was set.
  bezier::Affine transform = bezier::Affine::identity();
  bezier::Rect clip_bounds{0, 0, 1, 1};
  maldrin_syntax::SharedResources resources;
  InterpreterCache cache;
  Color backdrop;
  maldrin_syntax::SyntaxDocumentData* document = nullptr;
  maldrin_syntax::SyntaxObjRef group_ref;
  std::optional<Function> transfer;
  std::uint32_t depth = 0;
  MaskType mask_type = MaskType::Luminosity;
  // A luminosity mask whose group is CMYK: its CMYK colours paint gray.
  bool luminosity_in_cmyk = false;

  // Nothing when the dictionary does not describe a usable mask.
  static std::optional<SoftMask> from_dict(const maldrin_syntax::SyntaxDict& dict, const InterpreterContext& context,
                                           const maldrin_syntax::SharedResources& resources);
};

// The backdrop of a luminosity mask from its "BC" components.
Color backdrop_color(bool group_is_cmyk, const SharedColorSpace& space, const ColorComponents& components);

// The parts of a soft mask's identity.
CacheKey hash_dict_bytes(const maldrin_syntax::SyntaxDict* dict);
CacheKey hash_transform(const bezier::Affine& m);
CacheKey hash_resources_identity(const maldrin_syntax::SyntaxResources* resources);
CacheKey soft_mask_id(const bezier::Rect& clip_bounds, const CacheKey& dict_hash, const CacheKey& transform_hash,
                      const CacheKey& resources_hash, std::uint32_t depth);

}  // namespace sarnitex::maldrin_interpret
