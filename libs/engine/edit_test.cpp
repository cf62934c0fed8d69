#include "engine/edit.hpp"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace sarnitex::engine {
namespace {

template <std::size_t... I>
std::vector<Edit> every_kind_with_defaults(std::index_sequence<I...>) {
  return {Edit(std::variant_alternative_t<I, Edit::Value>{})...};
}

struct KindExpectation {
  const char* text;
  std::uint8_t category;
};

// Every kind with its arguments left at their defaults: empty lists count
// as plural, flags are clear, selectors are 0, names are empty.
constexpr std::array<KindExpectation, kEditKindCount> kDefaults = {{
    {"Rotate pages", 0},
    {"Delete pages", 0},
    {"Move pages", 0},
    {"Reverse pages", 0},
    {"Insert blank page", 0},
    {"Duplicate pages", 0},
    {"Replace pages", 0},
    {"Set page boxes", 0},
    {"Set page transitions", 0},
    {"Change ", 1},
    {"Insert pages from ", 0},
    {"Add bookmark", 0},
    {"Rename bookmark", 0},
    {"Delete bookmark", 0},
    {"Move bookmark", 0},
    {"Set bookmark destination", 0},
    {"Colour", 0},
    {"Style", 0},
    {"Import bookmarks", 0},
    {"New bookmarks from structure", 0},
    {"New bookmarks from text styles", 0},
    {"Number pages", 0},
    {"Measure distance", 2},
    {"Set measurement scale", 0},
    {"Add sticky note", 2},
    {"Add stamp", 2},
    {"Add 3D model", 2},
    {"Delete comment", 2},
    {"Edit comment", 2},
    {"Reply", 2},
    {"Set status None", 2},
    {"Erase", 2},
    {"Replace text", 2},
    {"Mark with checkmark", 2},
    {"Lock comment", 2},
    {"Move comment", 2},
    {"Reshape comment", 2},
    {"Close comment pop-up", 2},
    {"Resize comment", 2},
    {"Change comment properties", 2},
    {"Change comment properties", 2},
    {"Change comment properties", 2},
    {"Change comment properties", 2},
    {"Change comment properties", 2},
    {"Change comment properties", 2},
    {"Change comment properties", 2},
    {"Fill in ", 3},
    {"Clear form", 3},
    {"Add field", 0},
    {"Change field properties", 0},
    {"Set the image of ", 3},
    {"Set the image of ", 3},
    {"Duplicate field", 0},
    {"Delete field", 0},
    {"Delete field", 0},
    {"Set tab order", 0},
    {"Change initial view", 0},
    {"Add printer marks", 0},
    {"Fix hairlines", 5},
    {"Attach ", 0},
    {"Delete attachment ", 0},
    {"Convert colours", 5},
    {"Edit attachment description", 0},
    {"Automatically tag text", 0},
    {"Set alternate text", 0},
    {"Tag form fields", 0},
    {"Change tag properties", 0},
    {"Move object", 0},
    {"Mark figure as decorative", 0},
    {"Mark content as artifact", 0},
    {"Change tag properties", 0},
    {"Delete document JavaScript", 0},
    {"Edit script of ", 0},
    {"Save as PDF/A-2b", 0},
    {"Remove PDF/A identification", 0},
    {"Run JavaScript", 3},
    {"Run form script", 0},
    {"Recognize text", 5},
    {"Enhance scanned file", 5},
    {"Edit text", 5},
    {"Move image", 5},
    {"Move objects", 5},
    {"Delete content", 5},
    {"Edit text", 5},
    {"Prepare grouped text", 5},
    {"Load document font", 0},
    {"Set tab order", 0},
    {"Set calculation order", 0},
    {"Add header & footer", 5},
    {"Add watermark", 5},
    {"Add background", 5},
    {"Remove header & footer", 5},
    {"Add text", 5},
    {"Add image", 5},
    {"Edit content", 5},
    {"Delete content", 5},
    {"Replace image", 5},
    {"Paste", 5},
    {"Paste", 5},
    {"Apply redactions", 0},
    {"Remove redaction marks", 0},
    {"Add link", 4},
    {"Change link properties", 4},
    {"Delete link", 4},
    {"Remove all links", 4},
    {"Create links", 4},
    {"Import ", 0},
    {"Paste comments", 2},
    {"Remove hidden information", 0},
    {"Sanitize document", 0},
    {"Convert to a static form", 0},
    {"Flatten", 0},
    {"Flatten Fill & Sign", 0},
    {"Protect with password", 0},
    {"Remove security", 0},
    {"", 0},
}};

TEST(EditKindsTest, EveryKindHasItsNumberLabelAndCategory) {
  const std::vector<Edit> edits = every_kind_with_defaults(std::make_index_sequence<kEditKindCount>{});
  ASSERT_EQ(edits.size(), kEditKindCount);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<std::size_t>(edits[i].kind()), i);
    EXPECT_EQ(edits[i].history_label().text, kDefaults[i].text);
    EXPECT_EQ(edits[i].change_category(), kDefaults[i].category);
  }
  EXPECT_EQ(static_cast<int>(EditKind::AttachFile), 59);
  EXPECT_EQ(static_cast<int>(EditKind::SetCommentIcon), 45);
  EXPECT_EQ(static_cast<int>(EditKind::EditGroup), 115);
}

TEST(EditKindsTest, CountedLabelsAreSingularOnlyForOne) {
  struct Case {
    std::size_t count;
    const char* rotate;
    const char* crop;
    const char* move_objects;
    const char* links;
  };
  for (const Case& c : {Case{0, "Rotate pages", "Crop pages", "Move objects", "Create links"},
                        Case{1, "Rotate page", "Crop page", "Move object", "Create link"},
                        Case{2, "Rotate pages", "Crop pages", "Move objects", "Create links"}}) {
    SCOPED_TRACE(c.count);
    const std::vector<std::uint32_t> pages(c.count, 0);
    EXPECT_EQ(Edit(Edit::RotatePages{.pages = pages}).history_label().text, c.rotate);
    EXPECT_EQ(Edit(Edit::SetPageBoxes{.pages = pages, .crop = true}).history_label().text, c.crop);
    EXPECT_EQ(Edit(Edit::MoveObjects{.objects = std::vector<ObjectRef>(c.count)}).history_label().text, c.move_objects);
    EXPECT_EQ(Edit(Edit::CreateWebLinks{.addresses = std::vector<std::string>(c.count)}).history_label().text, c.links);
    const HistoryLabel label = Edit(Edit::DeletePages{.pages = pages}).history_label();
    EXPECT_EQ(label.label_template, label.text);
    EXPECT_FALSE(label.value);
  }
}

TEST(EditKindsTest, TemplateLabelsKeepTheirValue) {
  struct Case {
    Edit edit;
    HistoryLabel label;
  };
  const std::vector<Case> cases = {
      {Edit::SetDocumentInfo{.key = "Title"}, {"Change Title", std::nullopt, "Change Title"}},
      {Edit::SetDocumentInfo{.key = "Keywords"}, {"Change Keywords", std::nullopt, "Change Keywords"}},
      {Edit::SetDocumentInfo{.key = "Producer"}, {"Change Producer", "Producer", "Change {key}"}},
      {Edit::SetDocumentInfo{.key = "title"}, {"Change title", "title", "Change {key}"}},
      {Edit::InsertPagesFromFile{.name = "b.pdf"}, {"Insert pages from b.pdf", "b.pdf", "Insert pages from {name}"}},
      {Edit::FillField{.name = "Total"}, {"Fill in Total", "Total", "Fill in {name}"}},
      {Edit::SetFieldImageAt{.name = "Logo"}, {"Set the image of Logo", "Logo", "Set the image of {name}"}},
      {Edit::AttachFile{.name = "a.txt"}, {"Attach a.txt", "a.txt", "Attach {name}"}},
      {Edit::DeleteAttachment{.key = "k"}, {"Delete attachment k", "k", "Delete attachment {key}"}},
      {Edit::SetFieldScript{.name = "f"}, {"Edit script of f", "f", "Edit script of {name}"}},
      {Edit::SaveAsPdfA{}, {"Save as PDF/A-2b", "PDF/A-2b", "Save as {level}"}},
      {Edit::SaveAsPdfA{.level_3b = true}, {"Save as PDF/A-3b", "PDF/A-3b", "Save as {level}"}},
      {Edit::RemoveIdentification{.pdfx = true},
       {"Remove PDF/X identification", "PDF/X", "Remove {standard} identification"}},
      {Edit::ImportData{.name = "data.fdf"}, {"Import data.fdf", "data.fdf", "Import {name}"}},
      // A value holding braces is filled in as it is, not read as a template.
      {Edit::EditGroup{.label = "Fill {name}", .edits = {}}, {"Fill {name}", "Fill {name}", "{batch}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.text);
    EXPECT_EQ(c.edit.history_label(), c.label);
  }
}

TEST(EditKindsTest, SelectorsPickTheirLabels) {
  struct Case {
    Edit edit;
    const char* text;
  };
  auto image = [](ImageAction action, RestackOrder order = RestackOrder::ToFront) {
    return Edit(Edit::EditImage{.action = action, .restack = order});
  };
  auto comment = [](CommentKind kind) { return Edit(Edit::AddComment{.comment = kind}); };
  const std::vector<Case> cases = {
      {Edit::AddMeasurement{.measurement = MeasurementKind::Perimeter}, "Measure perimeter"},
      {Edit::AddMeasurement{.measurement = MeasurementKind::Area}, "Measure area"},
      {Edit::SetCommentStatus{.status = ReviewStatus::Cancelled}, "Set status Cancelled"},
      {Edit::SetCommentStatus{.status = ReviewStatus::Completed}, "Set status Completed"},
      {Edit::SetCheckmark{.marked = false}, "Remove checkmark"},
      {Edit::LockComment{.locked = false}, "Unlock comment"},
      {Edit::SetCommentPopup{.popup_rect = EditRect{}, .open = false}, "Move comment pop-up"},
      {Edit::SetCommentPopup{.popup_rect = std::nullopt, .open = true}, "Open comment pop-up"},
      {Edit::SetDocumentScript{.script = ""}, "Edit document JavaScript"},
      {image(ImageAction::RotateByAngle), "Rotate image"},
      {image(ImageAction::Transform), "Transform image"},
      {image(ImageAction::Restack, RestackOrder::ToBack), "Send to back"},
      {image(ImageAction::Restack, RestackOrder::Backward), "Send backward"},
      {image(ImageAction::RemoveCrop), "Remove crop"},
      {image(ImageAction::Ungroup), "Ungroup artwork"},
      {Edit::SetHeaderFooter{.replace = true}, "Update header & footer"},
      {Edit::SetBackground{.replace = true}, "Update background"},
      {Edit::RemovePageMarks{.mark = PageMarkKind::PrinterMarks}, "Remove printer marks"},
      {Edit::Flatten{.comments = true}, "Flatten comments"},
      {Edit::Flatten{.form_fields = true}, "Flatten form fields"},
      {Edit::Flatten{.comments = true, .form_fields = true}, "Flatten"},
      {comment({.kind = NewAnnotKind::TextMarkup, .markup = MarkupKind::Squiggly}), "Add squiggly underline"},
      {comment({.kind = NewAnnotKind::TextMarkup, .markup = MarkupKind::StrikeOut}), "Add strikethrough"},
      {comment({.kind = NewAnnotKind::Line, .line_start = LineEnding::None, .line_end = LineEnding::OpenArrow}),
       "Add arrow"},
      {comment({.kind = NewAnnotKind::Line, .line_start = LineEnding::OpenArrow, .line_end = LineEnding::OpenArrow}),
       "Add line"},
      {comment({.kind = NewAnnotKind::Line, .line_end = LineEnding::ClosedArrow}), "Add line"},
      {comment({.kind = NewAnnotKind::Ink}), "Add drawing"},
      {comment({.kind = NewAnnotKind::Typewriter}), "Add text"},
      {comment({.kind = NewAnnotKind::FillSignMark, .mark = FillSignMark::Dot}), "Add dot"},
      {comment({.kind = NewAnnotKind::TypedSignature}), "Add signature"},
      {comment({.kind = NewAnnotKind::PictureStamp}), "Add stamp"},
      {comment({.kind = NewAnnotKind::Polygon, .cloudy = true}), "Add cloud"},
      {comment({.kind = NewAnnotKind::Polyline}), "Add connected lines"},
      {comment({.kind = NewAnnotKind::Caret}), "Add inserted text"},
      {comment({.kind = NewAnnotKind::FileAttachment}), "Add file attachment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.edit.history_label().text, c.text);
  }
}

TEST(EditKindsTest, CategoriesOfCommentsAndGroups) {
  EXPECT_EQ(Edit(Edit::AddComment{.comment = {.kind = NewAnnotKind::FileAttachment}}).change_category(), 0);
  EXPECT_EQ(Edit(Edit::AddComment{.comment = {.kind = NewAnnotKind::Oval}}).change_category(), 2);

  struct Case {
    std::vector<Edit> edits;
    std::uint8_t category;
  };
  std::vector<Case> cases;
  cases.push_back({{}, 0});
  cases.push_back({{Edit::EditComment{}, Edit::RotatePages{}}, 0});
  cases.push_back({{Edit::EditComment{}, Edit::DeleteComment{}}, 2});
  cases.push_back({{Edit::AddLink{}}, 4});
  // Nested groups take the common category of what they hold.
  cases.push_back({{Edit::FillField{}, Edit::EditGroup{.label = "inner", .edits = {Edit::ClearForm{}}}}, 3});
  cases.push_back({{Edit::FillField{}, Edit::EditGroup{.label = "empty", .edits = {}}}, 0});
  for (Case& c : cases) {
    const Edit group = Edit::EditGroup{.label = "Group", .edits = std::move(c.edits)};
    EXPECT_EQ(group.change_category(), c.category);
    EXPECT_EQ(group.history_label(), (HistoryLabel{"Group", "Group", "{batch}"}));
  }
}

TEST(EditKindsTest, FillLabelTemplate) {
  EXPECT_EQ(fill_label_template("Change {key}", std::string("Producer")), "Change Producer");
  EXPECT_EQ(fill_label_template("Change {key}", std::nullopt), "Change {key}");
  EXPECT_EQ(fill_label_template("{batch}", std::string("")), "");
  EXPECT_EQ(fill_label_template("no placeholder", std::string("x")), "no placeholder");
  EXPECT_EQ(fill_label_template("open { only", std::string("x")), "open { only");
}

}  // namespace
}  // namespace sarnitex::engine
