// History labels and change categories of every edit kind, in one place.
#include "engine/edit.hpp"

#include <array>

namespace sarnitex::engine {
namespace {

struct KindRow {
  const char* label;   // the plain label, the singular, or the template
  const char* plural;  // the plural form, or null
  std::uint8_t category;
};

// Labels of the kinds whose label is fixed or counted; kinds with a
// selector compute theirs below and list their first form here.
constexpr std::array<KindRow, kEditKindCount> kKinds = {{
    {"Rotate page", "Rotate pages", 0},                // 0 RotatePages
    {"Delete page", "Delete pages", 0},                // 1 DeletePages
    {"Move page", "Move pages", 0},                    // 2 MovePages
    {"Reverse pages", nullptr, 0},                     // 3 ReversePages
    {"Insert blank page", nullptr, 0},                 // 4 InsertBlankPage
    {"Duplicate page", "Duplicate pages", 0},          // 5 DuplicatePages
    {"Replace page", "Replace pages", 0},              // 6 ReplacePages
    {"Set page boxes", nullptr, 0},                    // 7 SetPageBoxes
    {"Set page transitions", nullptr, 0},              // 8 SetPageTransitions
    {"Change {key}", nullptr, 1},                      // 9 SetDocumentInfo
    {"Insert pages from {name}", nullptr, 0},          // 10 InsertPagesFromFile
    {"Add bookmark", nullptr, 0},                      // 11 AddBookmark
    {"Rename bookmark", nullptr, 0},                   // 12 RenameBookmark
    {"Delete bookmark", nullptr, 0},                   // 13 DeleteBookmark
    {"Move bookmark", nullptr, 0},                     // 14 MoveBookmark
    {"Set bookmark destination", nullptr, 0},          // 15 SetBookmarkDestination
    {"Colour", nullptr, 0},                            // 16 SetBookmarkColour
    {"Style", nullptr, 0},                             // 17 SetBookmarkStyle
    {"Import bookmarks", nullptr, 0},                  // 18 ImportBookmarks
    {"New bookmarks from structure", nullptr, 0},      // 19 BookmarksFromStructure
    {"New bookmarks from text styles", nullptr, 0},    // 20 BookmarksFromTextStyles
    {"Number pages", nullptr, 0},                      // 21 NumberPages
    {"Measure distance", nullptr, 2},                  // 22 AddMeasurement
    {"Set measurement scale", nullptr, 0},             // 23 SetMeasurementScale
    {"Add sticky note", nullptr, 2},                   // 24 AddComment
    {"Add stamp", nullptr, 2},                         // 25 AddStamp
    {"Add 3D model", nullptr, 2},                      // 26 Add3DModel
    {"Delete comment", nullptr, 2},                    // 27 DeleteComment
    {"Edit comment", nullptr, 2},                      // 28 EditComment
    {"Reply", nullptr, 2},                             // 29 ReplyToComment
    {"Set status None", nullptr, 2},                   // 30 SetCommentStatus
    {"Erase", nullptr, 2},                             // 31 EraseDrawing
    {"Replace text", nullptr, 2},                      // 32 ReplaceTextComment
    {"Mark with checkmark", nullptr, 2},               // 33 SetCheckmark
    {"Lock comment", nullptr, 2},                      // 34 LockComment
    {"Move comment", nullptr, 2},                      // 35 MoveComment
    {"Reshape comment", nullptr, 2},                   // 36 ReshapeComment
    {"Move comment pop-up", nullptr, 2},               // 37 SetCommentPopup
    {"Resize comment", nullptr, 2},                    // 38 ResizeComment
    {"Change comment properties", nullptr, 2},         // 39 SetCommentStyle
    {"Change comment properties", nullptr, 2},         // 40 SetCommentFillColour
    {"Change comment properties", nullptr, 2},         // 41 SetCommentTextStyle
    {"Change comment properties", nullptr, 2},         // 42 SetCommentFontSize
    {"Change comment properties", nullptr, 2},         // 43 SetCommentBorderColour
    {"Change comment properties", nullptr, 2},         // 44 SetCommentBorderShape
    {"Change comment properties", nullptr, 2},         // 45 SetCommentIcon
    {"Fill in {name}", nullptr, 3},                    // 46 FillField
    {"Clear form", nullptr, 3},                        // 47 ClearForm
    {"Add field", nullptr, 0},                         // 48 AddField
    {"Change field properties", nullptr, 0},           // 49 ChangeFieldProperties
    {"Set the image of {name}", nullptr, 3},           // 50 SetFieldImage
    {"Set the image of {name}", nullptr, 3},           // 51 SetFieldImageAt
    {"Duplicate field", nullptr, 0},                   // 52 DuplicateField
    {"Delete field", nullptr, 0},                      // 53 DeleteField
    {"Delete field", nullptr, 0},                      // 54 DeleteFieldWidget
    {"Set tab order", nullptr, 0},                     // 55 SetPageTabOrder
    {"Change initial view", nullptr, 0},               // 56 SetInitialView
    {"Add printer marks", nullptr, 0},                 // 57 AddPrinterMarks
    {"Fix hairlines", nullptr, 5},                     // 58 FixHairlines
    {"Attach {name}", nullptr, 0},                     // 59 AttachFile
    {"Delete attachment {key}", nullptr, 0},           // 60 DeleteAttachment
    {"Convert colours", nullptr, 5},                   // 61 ConvertColours
    {"Edit attachment description", nullptr, 0},       // 62 EditAttachmentDescription
    {"Automatically tag text", nullptr, 0},            // 63 AutoTagText
    {"Set alternate text", nullptr, 0},                // 64 SetAltText
    {"Tag form fields", nullptr, 0},                   // 65 TagFormFields
    {"Change tag properties", nullptr, 0},             // 66 ChangeTagProperties
    {"Move object", nullptr, 0},                       // 67 MoveTag
    {"Mark figure as decorative", nullptr, 0},         // 68 MarkFigureDecorative
    {"Mark content as artifact", nullptr, 0},          // 69 MarkContentArtifact
    {"Change tag properties", nullptr, 0},             // 70 ChangeTagRole
    {"Edit document JavaScript", nullptr, 0},          // 71 SetDocumentScript
    {"Edit script of {name}", nullptr, 0},             // 72 SetFieldScript
    {"Save as {level}", nullptr, 0},                   // 73 SaveAsPdfA
    {"Remove {standard} identification", nullptr, 0},  // 74 RemoveIdentification
    {"Run JavaScript", nullptr, 3},                    // 75 RunJavaScript
    {"Run form script", nullptr, 0},                   // 76 RunFormScript
    {"Recognize text", nullptr, 5},                    // 77 RecognizeText
    {"Enhance scanned file", nullptr, 5},              // 78 EnhanceScan
    {"Edit text", nullptr, 5},                         // 79 EditText
    {"Move image", nullptr, 5},                        // 80 EditImage
    {"Move object", "Move objects", 5},                // 81 MoveObjects
    {"Delete content", nullptr, 5},                    // 82 DeleteContent
    {"Edit text", nullptr, 5},                         // 83 ReplaceTextRuns
    {"Prepare grouped text", nullptr, 5},              // 84 PrepareGroupedText
    {"Load document font", nullptr, 0},                // 85 LoadDocumentFont
    {"Set tab order", nullptr, 0},                     // 86 SetWidgetTabOrder
    {"Set calculation order", nullptr, 0},             // 87 SetCalculationOrder
    {"Add header & footer", nullptr, 5},               // 88 SetHeaderFooter
    {"Add watermark", nullptr, 5},                     // 89 SetWatermark
    {"Add background", nullptr, 5},                    // 90 SetBackground
    {"Remove header & footer", nullptr, 5},            // 91 RemovePageMarks
    {"Add text", nullptr, 5},                          // 92 AddText
    {"Add image", nullptr, 5},                         // 93 AddImage
    {"Edit content", nullptr, 5},                      // 94 EditAddedItem
    {"Delete content", nullptr, 5},                    // 95 RemoveAddedItem
    {"Replace image", nullptr, 5},                     // 96 ReplaceAddedImage
    {"Paste", nullptr, 5},                             // 97 PasteItem
    {"Paste", nullptr, 5},                             // 98 PasteObjects
    {"Apply redactions", nullptr, 0},                  // 99 ApplyRedactions
    {"Remove redaction marks", nullptr, 0},            // 100 RemoveRedactionMarks
    {"Add link", nullptr, 4},                          // 101 AddLink
    {"Change link properties", nullptr, 4},            // 102 ChangeLink
    {"Delete link", nullptr, 4},                       // 103 DeleteLink
    {"Remove all links", nullptr, 4},                  // 104 RemoveAllLinks
    {"Create link", "Create links", 4},                // 105 CreateWebLinks
    {"Import {name}", nullptr, 0},                     // 106 ImportData
    {"Paste comments", nullptr, 2},                    // 107 PasteComments
    {"Remove hidden information", nullptr, 0},         // 108 RemoveHiddenInformation
    {"Sanitize document", nullptr, 0},                 // 109 SanitizeDocument
    {"Convert to a static form", nullptr, 0},          // 110 ConvertToStaticForm
    {"Flatten", nullptr, 0},                           // 111 Flatten
    {"Flatten Fill & Sign", nullptr, 0},               // 112 FlattenFillAndSign
    {"Protect with password", nullptr, 0},             // 113 ProtectWithPassword
    {"Remove security", nullptr, 0},                   // 114 RemoveSecurity
    {"{batch}", nullptr, 0},                           // 115 EditGroup
}};

template <std::size_t... I>
constexpr bool kinds_match_positions(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, Edit::Value>::kKind == static_cast<EditKind>(I)) && ...);
}
static_assert(std::variant_size_v<Edit::Value> == kEditKindCount);
static_assert(kinds_match_positions(std::make_index_sequence<kEditKindCount>{}),
              "every kind sits at the position of its number");

HistoryLabel plain(std::string_view label) {
  return HistoryLabel{std::string(label), std::nullopt, std::string(label)};
}

HistoryLabel counted(EditKind kind, std::size_t count) {
  const KindRow& row = kKinds[static_cast<std::size_t>(kind)];
  return plain(count == 1 ? row.label : row.plural);
}

HistoryLabel templated(std::string_view label_template, std::string value) {
  HistoryLabel label;
  label.text = fill_label_template(label_template, value);
  label.value = std::move(value);
  label.label_template = std::string(label_template);
  return label;
}

// Pick a label by a selector's number; a number past the list takes the first.
template <std::size_t N>
HistoryLabel selected(const std::array<const char*, N>& labels, std::size_t index) {
  return plain(labels[index < N ? index : 0]);
}

const char* comment_label(const CommentKind& c) {
  switch (c.kind) {
    case NewAnnotKind::Note:
      return "Add sticky note";
    case NewAnnotKind::TextMarkup:
      switch (c.markup) {
        case MarkupKind::Highlight:
          return "Add highlight";
        case MarkupKind::Underline:
          return "Add underline";
        case MarkupKind::StrikeOut:
          return "Add strikethrough";
        case MarkupKind::Squiggly:
          return "Add squiggly underline";
      }
      return "Add highlight";
    case NewAnnotKind::Rectangle:
      return "Add rectangle";
    case NewAnnotKind::Oval:
      return "Add oval";
    case NewAnnotKind::Line:
      return c.line_start == LineEnding::None && c.line_end == LineEnding::OpenArrow ? "Add arrow" : "Add line";
    case NewAnnotKind::FreehandHighlight:
      return "Add freehand highlight";
    case NewAnnotKind::Ink:
      return "Add drawing";
    case NewAnnotKind::TextBox:
      return "Add text box";
    case NewAnnotKind::Typewriter:
      return "Add text";
    case NewAnnotKind::FillSignMark:
      switch (c.mark) {
        case FillSignMark::Check:
          return "Add checkmark";
        case FillSignMark::Cross:
          return "Add cross";
        case FillSignMark::Dot:
          return "Add dot";
        case FillSignMark::Line:
          return "Add line";
      }
      return "Add checkmark";
    case NewAnnotKind::DrawnSignature:
    case NewAnnotKind::TypedSignature:
      return "Add signature";
    case NewAnnotKind::Stamp:
    case NewAnnotKind::PictureStamp:
      return "Add stamp";
    case NewAnnotKind::RedactionMark:
      return "Add redaction mark";
    case NewAnnotKind::Polygon:
      return c.cloudy ? "Add cloud" : "Add polygon";
    case NewAnnotKind::Polyline:
      return "Add connected lines";
    case NewAnnotKind::Callout:
      return "Add callout";
    case NewAnnotKind::Caret:
      return "Add inserted text";
    case NewAnnotKind::FileAttachment:
      return "Add file attachment";
  }
  return "Add sticky note";
}

struct LabelOf {
  HistoryLabel operator()(const Edit::RotatePages& e) const { return counted(e.kKind, e.pages.size()); }
  HistoryLabel operator()(const Edit::DeletePages& e) const { return counted(e.kKind, e.pages.size()); }
  HistoryLabel operator()(const Edit::MovePages& e) const { return counted(e.kKind, e.pages.size()); }
  HistoryLabel operator()(const Edit::DuplicatePages& e) const { return counted(e.kKind, e.pages.size()); }
  HistoryLabel operator()(const Edit::ReplacePages& e) const { return counted(e.kKind, e.pages.size()); }
  HistoryLabel operator()(const Edit::SetPageBoxes& e) const {
    if (!e.crop) return plain("Set page boxes");
    return plain(e.pages.size() == 1 ? "Crop page" : "Crop pages");
  }
  HistoryLabel operator()(const Edit::SetDocumentInfo& e) const {
    // Keys are compared byte for byte: "title" takes the template.
    for (const char* key : {"Title", "Author", "Subject", "Keywords"}) {
      if (e.key == key) return plain(std::string("Change ") + key);
    }
    return templated("Change {key}", e.key);
  }
  HistoryLabel operator()(const Edit::InsertPagesFromFile& e) const {
    return templated("Insert pages from {name}", e.name);
  }
  HistoryLabel operator()(const Edit::AddMeasurement& e) const {
    static constexpr std::array<const char*, 3> kLabels = {"Measure distance", "Measure perimeter", "Measure area"};
    return selected(kLabels, static_cast<std::size_t>(e.measurement));
  }
  HistoryLabel operator()(const Edit::AddComment& e) const { return plain(comment_label(e.comment)); }
  HistoryLabel operator()(const Edit::SetCommentStatus& e) const {
    static constexpr std::array<const char*, 5> kLabels = {"Set status None", "Set status Accepted",
                                                           "Set status Rejected", "Set status Cancelled",
                                                           "Set status Completed"};
    return selected(kLabels, static_cast<std::size_t>(e.status));
  }
  HistoryLabel operator()(const Edit::SetCheckmark& e) const {
    return plain(e.marked ? "Mark with checkmark" : "Remove checkmark");
  }
  HistoryLabel operator()(const Edit::LockComment& e) const {
    return plain(e.locked ? "Lock comment" : "Unlock comment");
  }
  HistoryLabel operator()(const Edit::SetCommentPopup& e) const {
    if (e.popup_rect) return plain("Move comment pop-up");
    return plain(e.open ? "Open comment pop-up" : "Close comment pop-up");
  }
  HistoryLabel operator()(const Edit::FillField& e) const { return templated("Fill in {name}", e.name); }
  HistoryLabel operator()(const Edit::SetFieldImage& e) const { return templated("Set the image of {name}", e.name); }
  HistoryLabel operator()(const Edit::SetFieldImageAt& e) const { return templated("Set the image of {name}", e.name); }
  HistoryLabel operator()(const Edit::AttachFile& e) const { return templated("Attach {name}", e.name); }
  HistoryLabel operator()(const Edit::DeleteAttachment& e) const { return templated("Delete attachment {key}", e.key); }
  HistoryLabel operator()(const Edit::SetDocumentScript& e) const {
    return plain(e.script ? "Edit document JavaScript" : "Delete document JavaScript");
  }
  HistoryLabel operator()(const Edit::SetFieldScript& e) const { return templated("Edit script of {name}", e.name); }
  HistoryLabel operator()(const Edit::SaveAsPdfA& e) const {
    return templated("Save as {level}", e.level_3b ? "PDF/A-3b" : "PDF/A-2b");
  }
  HistoryLabel operator()(const Edit::RemoveIdentification& e) const {
    return templated("Remove {standard} identification", e.pdfx ? "PDF/X" : "PDF/A");
  }
  HistoryLabel operator()(const Edit::EditImage& e) const {
    if (e.action == ImageAction::Restack) {
      static constexpr std::array<const char*, 4> kLabels = {"Bring to front", "Send to back", "Bring forward",
                                                             "Send backward"};
      return selected(kLabels, static_cast<std::size_t>(e.restack));
    }
    static constexpr std::array<const char*, 11> kLabels = {"Move image",   "Rotate image",    "Rotate image",
                                                            "Flip image",   "Crop image",      "Replace image",
                                                            "Delete image", "Transform image", "",
                                                            "Remove crop",  "Ungroup artwork"};
    return selected(kLabels, static_cast<std::size_t>(e.action));
  }
  HistoryLabel operator()(const Edit::MoveObjects& e) const { return counted(e.kKind, e.objects.size()); }
  HistoryLabel operator()(const Edit::SetHeaderFooter& e) const {
    return plain(e.replace ? "Update header & footer" : "Add header & footer");
  }
  HistoryLabel operator()(const Edit::SetWatermark& e) const {
    return plain(e.replace ? "Update watermark" : "Add watermark");
  }
  HistoryLabel operator()(const Edit::SetBackground& e) const {
    return plain(e.replace ? "Update background" : "Add background");
  }
  HistoryLabel operator()(const Edit::RemovePageMarks& e) const {
    static constexpr std::array<const char*, 4> kLabels = {"Remove header & footer", "Remove watermark",
                                                           "Remove background", "Remove printer marks"};
    return selected(kLabels, static_cast<std::size_t>(e.mark));
  }
  HistoryLabel operator()(const Edit::CreateWebLinks& e) const { return counted(e.kKind, e.addresses.size()); }
  HistoryLabel operator()(const Edit::ImportData& e) const { return templated("Import {name}", e.name); }
  HistoryLabel operator()(const Edit::Flatten& e) const {
    if (e.comments && !e.form_fields) return plain("Flatten comments");
    if (e.form_fields && !e.comments) return plain("Flatten form fields");
    return plain("Flatten");
  }
  HistoryLabel operator()(const Edit::EditGroup& e) const { return templated("{batch}", e.label); }

  // Every other kind has its fixed label.
  template <class Kind>
  HistoryLabel operator()(const Kind&) const {
    return plain(kKinds[static_cast<std::size_t>(Kind::kKind)].label);
  }
};

struct CategoryOf {
  std::uint8_t operator()(const Edit::AddComment& e) const {
    return e.comment.kind == NewAnnotKind::FileAttachment ? kCategoryGeneral : kCategoryComments;
  }
  std::uint8_t operator()(const Edit::EditGroup& e) const {
    if (e.edits.empty()) return kCategoryGeneral;
    const std::uint8_t first = e.edits.front().change_category();
    for (std::size_t i = 1; i < e.edits.size(); ++i) {
      if (e.edits[i].change_category() != first) return kCategoryGeneral;
    }
    return first;
  }
  template <class Kind>
  std::uint8_t operator()(const Kind&) const {
    return kKinds[static_cast<std::size_t>(Kind::kKind)].category;
  }
};

}  // namespace

std::string fill_label_template(std::string_view label_template, const std::optional<std::string>& value) {
  if (!value) return std::string(label_template);
  const std::size_t open = label_template.find('{');
  const std::size_t close = open == std::string_view::npos ? open : label_template.find('}', open);
  if (close == std::string_view::npos) return std::string(label_template);
  std::string text;
  text.reserve(label_template.size() + value->size());
  text.append(label_template.substr(0, open)).append(*value).append(label_template.substr(close + 1));
  return text;
}

HistoryLabel Edit::history_label() const { return std::visit(LabelOf{}, value); }

std::uint8_t Edit::change_category() const { return std::visit(CategoryOf{}, value); }

}  // namespace sarnitex::engine
