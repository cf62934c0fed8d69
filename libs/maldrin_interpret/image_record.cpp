#include "maldrin_interpret/image_record.hpp"

#include "maldrin_interpret/cache.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

SharedImageRecord record_of(std::optional<ImageXObject> image) {
  if (!image) return nullptr;
  ImageRecord record;
  record.dictionary = image->dict();
  record.width = image->width;
  record.height = image->height;
  record.interpolate = image->interpolate;
  record.is_stencil = image->image_mask;
  record.stream = image->stream;
  record.xobject = std::make_shared<const ImageXObject>(std::move(*image));
  return std::make_shared<const ImageRecord>(std::move(record));
}

}  // namespace

std::optional<ImageCacheRef> image_cache_of(const InterpreterContext& context) {
  std::shared_ptr<ImageCache> images = context.cache().images();
  if (!images) return std::nullopt;
  return ImageCacheRef{std::move(images), 0};
}

SharedImageRecord image_record_for_xobject(const maldrin_syntax::SyntaxStream& stream, const InterpreterContext& context,
                                           ColorSpaceContext& colors) {
  return record_of(ImageXObject::create(stream, context.settings().warning_sink, context.cache(),
                                        image_cache_of(context), context.state().transfer_function, &colors));
}

SharedImageRecord image_record_for_inline(const maldrin_syntax::SyntaxInlineImage& image,
                                          const InterpreterContext& context, ColorSpaceContext& colors) {
  return record_of(inline_image_xobject(image.dict, image.data, context.settings().warning_sink, context.cache(),
                                        image_cache_of(context), context.state().transfer_function, colors));
}

}  // namespace sarnitex::maldrin_interpret
