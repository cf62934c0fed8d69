#pragma once
// The decoder's error is the one the stream filters know.
#include "filters/jbig2_error.hpp"

namespace sarnitex::maldrin_jbig2 {

using filters::Jbig2Error;
using ErrorCategory = filters::Jbig2ErrorCategory;
using FormatCode = filters::Jbig2FormatCode;
using SegmentCode = filters::Jbig2SegmentCode;
using HuffmanCode = filters::Jbig2HuffmanCode;
using RegionCode = filters::Jbig2RegionCode;
using TemplateCode = filters::Jbig2TemplateCode;
using SymbolCode = filters::Jbig2SymbolCode;
using LimitCode = filters::Jbig2LimitCode;

}  // namespace sarnitex::maldrin_jbig2
