#pragma once
// The changes a user can make to a document: one `Edit` per change, a
// tagged union of 116 kinds whose number is the kind's place in the list,
// each with the history label that names it on the undo and redo stacks
// and the change category that decides how a session is refreshed.
//
// A kind carries the arguments its label and category read; the rest of
// what carrying it out needs joins it with the code that carries it out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/bytes.hpp"

namespace sarnitex::engine {

enum class EditKind : std::uint8_t {
  RotatePages = 0,
  DeletePages = 1,
  MovePages = 2,
  ReversePages = 3,
  InsertBlankPage = 4,
  DuplicatePages = 5,
  ReplacePages = 6,
  SetPageBoxes = 7,
  SetPageTransitions = 8,
  SetDocumentInfo = 9,
  InsertPagesFromFile = 10,
  AddBookmark = 11,
  RenameBookmark = 12,
  DeleteBookmark = 13,
  MoveBookmark = 14,
  SetBookmarkDestination = 15,
  SetBookmarkColour = 16,
  SetBookmarkStyle = 17,
  ImportBookmarks = 18,
  BookmarksFromStructure = 19,
  BookmarksFromTextStyles = 20,
  NumberPages = 21,
  AddMeasurement = 22,
  SetMeasurementScale = 23,
  AddComment = 24,
  AddStamp = 25,
  Add3DModel = 26,
  DeleteComment = 27,
  EditComment = 28,
  ReplyToComment = 29,
  SetCommentStatus = 30,
  EraseDrawing = 31,
  ReplaceTextComment = 32,
  SetCheckmark = 33,
  LockComment = 34,
  MoveComment = 35,
  ReshapeComment = 36,
  SetCommentPopup = 37,
  ResizeComment = 38,
  SetCommentStyle = 39,
  SetCommentFillColour = 40,
  SetCommentTextStyle = 41,
  SetCommentFontSize = 42,
  SetCommentBorderColour = 43,
  SetCommentBorderShape = 44,
  SetCommentIcon = 45,
  FillField = 46,
  ClearForm = 47,
  AddField = 48,
  ChangeFieldProperties = 49,
  SetFieldImage = 50,
  SetFieldImageAt = 51,
  DuplicateField = 52,
  DeleteField = 53,
  DeleteFieldWidget = 54,
  SetPageTabOrder = 55,
  SetInitialView = 56,
  AddPrinterMarks = 57,
  FixHairlines = 58,
  AttachFile = 59,
  DeleteAttachment = 60,
  ConvertColours = 61,
  EditAttachmentDescription = 62,
  AutoTagText = 63,
  SetAltText = 64,
  TagFormFields = 65,
  ChangeTagProperties = 66,
  MoveTag = 67,
  MarkFigureDecorative = 68,
  MarkContentArtifact = 69,
  ChangeTagRole = 70,
  SetDocumentScript = 71,
  SetFieldScript = 72,
  SaveAsPdfA = 73,
  RemoveIdentification = 74,
  RunJavaScript = 75,
  RunFormScript = 76,
  RecognizeText = 77,
  EnhanceScan = 78,
  EditText = 79,
  EditImage = 80,
  MoveObjects = 81,
  DeleteContent = 82,
  ReplaceTextRuns = 83,
  PrepareGroupedText = 84,
  LoadDocumentFont = 85,
  SetWidgetTabOrder = 86,
  SetCalculationOrder = 87,
  SetHeaderFooter = 88,
  SetWatermark = 89,
  SetBackground = 90,
  RemovePageMarks = 91,
  AddText = 92,
  AddImage = 93,
  EditAddedItem = 94,
  RemoveAddedItem = 95,
  ReplaceAddedImage = 96,
  PasteItem = 97,
  PasteObjects = 98,
  ApplyRedactions = 99,
  RemoveRedactionMarks = 100,
  AddLink = 101,
  ChangeLink = 102,
  DeleteLink = 103,
  RemoveAllLinks = 104,
  CreateWebLinks = 105,
  ImportData = 106,
  PasteComments = 107,
  RemoveHiddenInformation = 108,
  SanitizeDocument = 109,
  ConvertToStaticForm = 110,
  Flatten = 111,
  FlattenFillAndSign = 112,
  ProtectWithPassword = 113,
  RemoveSecurity = 114,
  EditGroup = 115,
};
inline constexpr std::size_t kEditKindCount = 116;

// Change categories.
inline constexpr std::uint8_t kCategoryGeneral = 0;
inline constexpr std::uint8_t kCategoryDocumentInfo = 1;
inline constexpr std::uint8_t kCategoryComments = 2;
inline constexpr std::uint8_t kCategoryFormFilling = 3;
inline constexpr std::uint8_t kCategoryLinks = 4;
inline constexpr std::uint8_t kCategoryPageContent = 5;

// The selectors the labels read.
enum class MeasurementKind : std::uint8_t { Distance = 0, Perimeter = 1, Area = 2 };
enum class ReviewStatus : std::uint8_t { None = 0, Accepted = 1, Rejected = 2, Cancelled = 3, Completed = 4 };
enum class ImageAction : std::uint8_t {
  Move = 0,
  Rotate = 1,
  RotateByAngle = 2,
  Flip = 3,
  Crop = 4,
  Replace = 5,
  Delete = 6,
  Transform = 7,
  Restack = 8,
  RemoveCrop = 9,
  Ungroup = 10,
};
enum class RestackOrder : std::uint8_t { ToFront = 0, ToBack = 1, Forward = 2, Backward = 3 };
enum class PageMarkKind : std::uint8_t { HeaderFooter = 0, Watermark = 1, Background = 2, PrinterMarks = 3 };

// The kind of a new comment, as far as its label tells kinds apart.
enum class NewAnnotKind : std::uint8_t {
  Note,
  TextMarkup,
  Rectangle,
  Oval,
  Line,
  FreehandHighlight,
  Ink,
  TextBox,
  Typewriter,
  FillSignMark,
  DrawnSignature,
  Stamp,
  TypedSignature,
  PictureStamp,
  RedactionMark,
  Polygon,
  Polyline,
  Callout,
  Caret,
  FileAttachment,
};
enum class MarkupKind : std::uint8_t { Highlight, Underline, StrikeOut, Squiggly };
enum class FillSignMark : std::uint8_t { Check, Cross, Dot, Line };
enum class LineEnding : std::uint8_t {
  None,
  Square,
  Circle,
  Diamond,
  OpenArrow,
  ClosedArrow,
  Butt,
  ROpenArrow,
  RClosedArrow,
  Slash,
};
struct CommentKind {
  NewAnnotKind kind = NewAnnotKind::Note;
  MarkupKind markup = MarkupKind::Highlight;  // TextMarkup
  FillSignMark mark = FillSignMark::Check;    // FillSignMark
  LineEnding line_start = LineEnding::None;   // Line
  LineEnding line_end = LineEnding::None;     // Line
  bool cloudy = false;                        // Polygon
};

struct EditRect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A page object addressed by its kind and its 0-based index within the kind.
struct ObjectRef {
  std::uint8_t kind = 0;
  std::uint64_t index = 0;
  bool operator==(const ObjectRef&) const = default;
};

// The label of one change: the text shown, the value filled into the
// template's placeholder (none for a fixed label), and the fixed text the
// label was made from.
struct HistoryLabel {
  std::string text;
  std::optional<std::string> value;
  std::string label_template;
  bool operator==(const HistoryLabel&) const = default;
};

// The template with its placeholder in braces replaced by the value; with
// no value, the template unchanged.
std::string fill_label_template(std::string_view label_template, const std::optional<std::string>& value);

class Edit {
 public:
  struct RotatePages {
    static constexpr EditKind kKind = EditKind::RotatePages;
    std::vector<std::uint32_t> pages;
    std::int64_t degrees = 90;  // clockwise, a multiple of 90
  };
  struct DeletePages {
    static constexpr EditKind kKind = EditKind::DeletePages;
    std::vector<std::uint32_t> pages;
  };
  struct MovePages {
    static constexpr EditKind kKind = EditKind::MovePages;
    std::vector<std::uint32_t> pages;
    std::uint32_t to = 0;  // an index into the pages that remain
  };
  struct ReversePages {
    static constexpr EditKind kKind = EditKind::ReversePages;
    std::vector<std::uint32_t> pages;
  };
  struct InsertBlankPage {
    static constexpr EditKind kKind = EditKind::InsertBlankPage;
    std::uint32_t at = 0;  // past the end appends
    double width = 0;      // points
    double height = 0;
  };
  // Where the copies of duplicated pages go: after the last listed page, or
  // before the page at `value` (counted before the copies are added).
  enum class DuplicatePlacement : std::uint8_t { AfterLast = 0, At = 1 };
  struct DuplicatePages {
    static constexpr EditKind kKind = EditKind::DuplicatePages;
    std::vector<std::uint32_t> pages;
    DuplicatePlacement mode = DuplicatePlacement::AfterLast;
    std::uint64_t value = 0;
  };
  struct ReplacePages {
    static constexpr EditKind kKind = EditKind::ReplacePages;
    std::vector<std::uint32_t> pages;
    std::string source_name = {};
    support::SharedBytes source = {};  // the source file, shared, never copied
    std::vector<std::uint32_t> source_pages = {};
  };
  struct SetPageBoxes {
    static constexpr EditKind kKind = EditKind::SetPageBoxes;
    std::vector<std::uint32_t> pages;
    bool crop = false;
  };
  struct SetPageTransitions {
    static constexpr EditKind kKind = EditKind::SetPageTransitions;
  };
  struct SetDocumentInfo {
    static constexpr EditKind kKind = EditKind::SetDocumentInfo;
    std::string key;
    std::string value = {};  // empty removes the entry
  };
  struct InsertPagesFromFile {
    static constexpr EditKind kKind = EditKind::InsertPagesFromFile;
    std::string name;  // the source file's name
    support::SharedBytes source = {};
    std::optional<std::vector<std::uint32_t>> source_pages = {};  // none: every page
    std::uint32_t at = 0;
    std::uint8_t option = 0;  // 1 merges imported fields with same-named ones
  };
  struct AddBookmark {
    static constexpr EditKind kKind = EditKind::AddBookmark;
  };
  struct RenameBookmark {
    static constexpr EditKind kKind = EditKind::RenameBookmark;
  };
  struct DeleteBookmark {
    static constexpr EditKind kKind = EditKind::DeleteBookmark;
  };
  struct MoveBookmark {
    static constexpr EditKind kKind = EditKind::MoveBookmark;
  };
  struct SetBookmarkDestination {
    static constexpr EditKind kKind = EditKind::SetBookmarkDestination;
  };
  struct SetBookmarkColour {
    static constexpr EditKind kKind = EditKind::SetBookmarkColour;
  };
  struct SetBookmarkStyle {
    static constexpr EditKind kKind = EditKind::SetBookmarkStyle;
  };
  struct ImportBookmarks {
    static constexpr EditKind kKind = EditKind::ImportBookmarks;
  };
  struct BookmarksFromStructure {
    static constexpr EditKind kKind = EditKind::BookmarksFromStructure;
  };
  struct BookmarksFromTextStyles {
    static constexpr EditKind kKind = EditKind::BookmarksFromTextStyles;
  };
  struct NumberPages {
    static constexpr EditKind kKind = EditKind::NumberPages;
    std::vector<std::uint32_t> pages;  // the range from its first to its last page gets labels
    std::uint32_t style = 0;           // 0 decimal, 1 I, 2 i, 3 A, 4 a, 5 no number
    std::optional<std::string> prefix = {};
    std::uint32_t first = 1;
  };
  struct AddMeasurement {
    static constexpr EditKind kKind = EditKind::AddMeasurement;
    MeasurementKind measurement = MeasurementKind::Distance;
  };
  struct SetMeasurementScale {
    static constexpr EditKind kKind = EditKind::SetMeasurementScale;
  };
  struct AddComment {
    static constexpr EditKind kKind = EditKind::AddComment;
    CommentKind comment;
  };
  struct AddStamp {
    static constexpr EditKind kKind = EditKind::AddStamp;
  };
  struct Add3DModel {
    static constexpr EditKind kKind = EditKind::Add3DModel;
  };
  struct DeleteComment {
    static constexpr EditKind kKind = EditKind::DeleteComment;
  };
  struct EditComment {
    static constexpr EditKind kKind = EditKind::EditComment;
  };
  struct ReplyToComment {
    static constexpr EditKind kKind = EditKind::ReplyToComment;
  };
  struct SetCommentStatus {
    static constexpr EditKind kKind = EditKind::SetCommentStatus;
    ReviewStatus status = ReviewStatus::None;
  };
  struct EraseDrawing {
    static constexpr EditKind kKind = EditKind::EraseDrawing;
  };
  struct ReplaceTextComment {
    static constexpr EditKind kKind = EditKind::ReplaceTextComment;
  };
  struct SetCheckmark {
    static constexpr EditKind kKind = EditKind::SetCheckmark;
    bool marked = true;
  };
  struct LockComment {
    static constexpr EditKind kKind = EditKind::LockComment;
    bool locked = true;
  };
  struct MoveComment {
    static constexpr EditKind kKind = EditKind::MoveComment;
  };
  struct ReshapeComment {
    static constexpr EditKind kKind = EditKind::ReshapeComment;
  };
  struct SetCommentPopup {
    static constexpr EditKind kKind = EditKind::SetCommentPopup;
    std::optional<EditRect> popup_rect;
    bool open = false;
  };
  struct ResizeComment {
    static constexpr EditKind kKind = EditKind::ResizeComment;
  };
  struct SetCommentStyle {
    static constexpr EditKind kKind = EditKind::SetCommentStyle;
  };
  struct SetCommentFillColour {
    static constexpr EditKind kKind = EditKind::SetCommentFillColour;
  };
  struct SetCommentTextStyle {
    static constexpr EditKind kKind = EditKind::SetCommentTextStyle;
  };
  struct SetCommentFontSize {
    static constexpr EditKind kKind = EditKind::SetCommentFontSize;
  };
  struct SetCommentBorderColour {
    static constexpr EditKind kKind = EditKind::SetCommentBorderColour;
  };
  struct SetCommentBorderShape {
    static constexpr EditKind kKind = EditKind::SetCommentBorderShape;
  };
  struct SetCommentIcon {
    static constexpr EditKind kKind = EditKind::SetCommentIcon;
  };
  struct FillField {
    static constexpr EditKind kKind = EditKind::FillField;
    std::string name;
  };
  struct ClearForm {
    static constexpr EditKind kKind = EditKind::ClearForm;
  };
  struct AddField {
    static constexpr EditKind kKind = EditKind::AddField;
  };
  struct ChangeFieldProperties {
    static constexpr EditKind kKind = EditKind::ChangeFieldProperties;
  };
  struct SetFieldImage {
    static constexpr EditKind kKind = EditKind::SetFieldImage;
    std::string name;
  };
  struct SetFieldImageAt {
    static constexpr EditKind kKind = EditKind::SetFieldImageAt;
    std::string name;
  };
  struct DuplicateField {
    static constexpr EditKind kKind = EditKind::DuplicateField;
  };
  struct DeleteField {
    static constexpr EditKind kKind = EditKind::DeleteField;
  };
  struct DeleteFieldWidget {
    static constexpr EditKind kKind = EditKind::DeleteFieldWidget;
  };
  struct SetPageTabOrder {
    static constexpr EditKind kKind = EditKind::SetPageTabOrder;
  };
  struct SetInitialView {
    static constexpr EditKind kKind = EditKind::SetInitialView;
  };
  struct AddPrinterMarks {
    static constexpr EditKind kKind = EditKind::AddPrinterMarks;
  };
  struct FixHairlines {
    static constexpr EditKind kKind = EditKind::FixHairlines;
  };
  struct AttachFile {
    static constexpr EditKind kKind = EditKind::AttachFile;
    std::string name;
  };
  struct DeleteAttachment {
    static constexpr EditKind kKind = EditKind::DeleteAttachment;
    std::string key;
  };
  struct ConvertColours {
    static constexpr EditKind kKind = EditKind::ConvertColours;
    bool annotations = false;  // the conversion reaches comments too
  };
  struct EditAttachmentDescription {
    static constexpr EditKind kKind = EditKind::EditAttachmentDescription;
  };
  struct AutoTagText {
    static constexpr EditKind kKind = EditKind::AutoTagText;
  };
  struct SetAltText {
    static constexpr EditKind kKind = EditKind::SetAltText;
  };
  struct TagFormFields {
    static constexpr EditKind kKind = EditKind::TagFormFields;
  };
  struct ChangeTagProperties {
    static constexpr EditKind kKind = EditKind::ChangeTagProperties;
  };
  struct MoveTag {
    static constexpr EditKind kKind = EditKind::MoveTag;
  };
  struct MarkFigureDecorative {
    static constexpr EditKind kKind = EditKind::MarkFigureDecorative;
  };
  struct MarkContentArtifact {
    static constexpr EditKind kKind = EditKind::MarkContentArtifact;
  };
  struct ChangeTagRole {
    static constexpr EditKind kKind = EditKind::ChangeTagRole;
  };
  struct SetDocumentScript {
    static constexpr EditKind kKind = EditKind::SetDocumentScript;
    std::optional<std::string> script;
  };
  struct SetFieldScript {
    static constexpr EditKind kKind = EditKind::SetFieldScript;
    std::string name;
  };
  struct SaveAsPdfA {
    static constexpr EditKind kKind = EditKind::SaveAsPdfA;
    bool level_3b = false;
  };
  struct RemoveIdentification {
    static constexpr EditKind kKind = EditKind::RemoveIdentification;
    bool pdfx = false;
  };
  struct RunJavaScript {
    static constexpr EditKind kKind = EditKind::RunJavaScript;
  };
  struct RunFormScript {
    static constexpr EditKind kKind = EditKind::RunFormScript;
  };
  struct RecognizeText {
    static constexpr EditKind kKind = EditKind::RecognizeText;
  };
  struct EnhanceScan {
    static constexpr EditKind kKind = EditKind::EnhanceScan;
  };
  struct EditText {
    static constexpr EditKind kKind = EditKind::EditText;
  };
  struct EditImage {
    static constexpr EditKind kKind = EditKind::EditImage;
    ImageAction action = ImageAction::Move;
    RestackOrder restack = RestackOrder::ToFront;
  };
  struct MoveObjects {
    static constexpr EditKind kKind = EditKind::MoveObjects;
    std::vector<ObjectRef> objects;
  };
  struct DeleteContent {
    static constexpr EditKind kKind = EditKind::DeleteContent;
  };
  struct ReplaceTextRuns {
    static constexpr EditKind kKind = EditKind::ReplaceTextRuns;
  };
  struct PrepareGroupedText {
    static constexpr EditKind kKind = EditKind::PrepareGroupedText;
  };
  struct LoadDocumentFont {
    static constexpr EditKind kKind = EditKind::LoadDocumentFont;
  };
  struct SetWidgetTabOrder {
    static constexpr EditKind kKind = EditKind::SetWidgetTabOrder;
  };
  struct SetCalculationOrder {
    static constexpr EditKind kKind = EditKind::SetCalculationOrder;
  };
  struct SetHeaderFooter {
    static constexpr EditKind kKind = EditKind::SetHeaderFooter;
    bool replace = false;
  };
  struct SetWatermark {
    static constexpr EditKind kKind = EditKind::SetWatermark;
    bool replace = false;
  };
  struct SetBackground {
    static constexpr EditKind kKind = EditKind::SetBackground;
    bool replace = false;
  };
  struct RemovePageMarks {
    static constexpr EditKind kKind = EditKind::RemovePageMarks;
    PageMarkKind mark = PageMarkKind::HeaderFooter;
  };
  struct AddText {
    static constexpr EditKind kKind = EditKind::AddText;
  };
  struct AddImage {
    static constexpr EditKind kKind = EditKind::AddImage;
  };
  struct EditAddedItem {
    static constexpr EditKind kKind = EditKind::EditAddedItem;
  };
  struct RemoveAddedItem {
    static constexpr EditKind kKind = EditKind::RemoveAddedItem;
  };
  struct ReplaceAddedImage {
    static constexpr EditKind kKind = EditKind::ReplaceAddedImage;
  };
  struct PasteItem {
    static constexpr EditKind kKind = EditKind::PasteItem;
  };
  struct PasteObjects {
    static constexpr EditKind kKind = EditKind::PasteObjects;
  };
  struct ApplyRedactions {
    static constexpr EditKind kKind = EditKind::ApplyRedactions;
  };
  struct RemoveRedactionMarks {
    static constexpr EditKind kKind = EditKind::RemoveRedactionMarks;
  };
  struct AddLink {
    static constexpr EditKind kKind = EditKind::AddLink;
  };
  struct ChangeLink {
    static constexpr EditKind kKind = EditKind::ChangeLink;
  };
  struct DeleteLink {
    static constexpr EditKind kKind = EditKind::DeleteLink;
  };
  struct RemoveAllLinks {
    static constexpr EditKind kKind = EditKind::RemoveAllLinks;
  };
  struct CreateWebLinks {
    static constexpr EditKind kKind = EditKind::CreateWebLinks;
    std::vector<std::string> addresses;
  };
  struct ImportData {
    static constexpr EditKind kKind = EditKind::ImportData;
    std::string name;
  };
  struct PasteComments {
    static constexpr EditKind kKind = EditKind::PasteComments;
  };
  struct RemoveHiddenInformation {
    static constexpr EditKind kKind = EditKind::RemoveHiddenInformation;
  };
  struct SanitizeDocument {
    static constexpr EditKind kKind = EditKind::SanitizeDocument;
  };
  struct ConvertToStaticForm {
    static constexpr EditKind kKind = EditKind::ConvertToStaticForm;
  };
  struct Flatten {
    static constexpr EditKind kKind = EditKind::Flatten;
    bool comments = false;
    bool form_fields = false;
  };
  struct FlattenFillAndSign {
    static constexpr EditKind kKind = EditKind::FlattenFillAndSign;
  };
  struct ProtectWithPassword {
    static constexpr EditKind kKind = EditKind::ProtectWithPassword;
    std::optional<std::string> open_password = {};
    std::optional<std::string> permissions_password = {};
  };
  struct RemoveSecurity {
    static constexpr EditKind kKind = EditKind::RemoveSecurity;
  };
  struct EditGroup {
    static constexpr EditKind kKind = EditKind::EditGroup;
    std::string label;
    std::vector<Edit> edits;
  };

  using Value = std::variant<
      RotatePages, DeletePages, MovePages, ReversePages, InsertBlankPage, DuplicatePages, ReplacePages, SetPageBoxes,
      SetPageTransitions, SetDocumentInfo, InsertPagesFromFile, AddBookmark, RenameBookmark, DeleteBookmark,
      MoveBookmark, SetBookmarkDestination, SetBookmarkColour, SetBookmarkStyle, ImportBookmarks,
      BookmarksFromStructure, BookmarksFromTextStyles, NumberPages, AddMeasurement, SetMeasurementScale, AddComment,
      AddStamp, Add3DModel, DeleteComment, EditComment, ReplyToComment, SetCommentStatus, EraseDrawing,
      ReplaceTextComment, SetCheckmark, LockComment, MoveComment, ReshapeComment, SetCommentPopup, ResizeComment,
      SetCommentStyle, SetCommentFillColour, SetCommentTextStyle, SetCommentFontSize, SetCommentBorderColour,
      SetCommentBorderShape, SetCommentIcon, FillField, ClearForm, AddField, ChangeFieldProperties, SetFieldImage,
      SetFieldImageAt, DuplicateField, DeleteField, DeleteFieldWidget, SetPageTabOrder, SetInitialView, AddPrinterMarks,
      FixHairlines, AttachFile, DeleteAttachment, ConvertColours, EditAttachmentDescription, AutoTagText, SetAltText,
      TagFormFields, ChangeTagProperties, MoveTag, MarkFigureDecorative, MarkContentArtifact, ChangeTagRole,
      SetDocumentScript, SetFieldScript, SaveAsPdfA, RemoveIdentification, RunJavaScript, RunFormScript, RecognizeText,
      EnhanceScan, EditText, EditImage, MoveObjects, DeleteContent, ReplaceTextRuns, PrepareGroupedText,
      LoadDocumentFont, SetWidgetTabOrder, SetCalculationOrder, SetHeaderFooter, SetWatermark, SetBackground,
      RemovePageMarks, AddText, AddImage, EditAddedItem, RemoveAddedItem, ReplaceAddedImage, PasteItem, PasteObjects,
      ApplyRedactions, RemoveRedactionMarks, AddLink, ChangeLink, DeleteLink, RemoveAllLinks, CreateWebLinks,
      ImportData, PasteComments, RemoveHiddenInformation, SanitizeDocument, ConvertToStaticForm, Flatten,
      FlattenFillAndSign, ProtectWithPassword, RemoveSecurity, EditGroup>;

  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Edit> && std::is_constructible_v<Value, T&&>) Edit(T&& kind)
      : value(std::forward<T>(kind)) {}  // NOLINT: every kind converts

  EditKind kind() const { return static_cast<EditKind>(value.index()); }
  HistoryLabel history_label() const;
  // 0 to 5; a group has the category its edits share, else 0 (also when empty).
  std::uint8_t change_category() const;

  Value value;
};

}  // namespace sarnitex::engine
