// pdfprobe FILE [options]: prints what one of the program's PDF readers
// makes of a file, for end-to-end tests. `--reader maldrin|corvane` picks a
// reader other than the object layer. The options may stand before or after
// the file.
#include <array>
#include <cstdio>
#include <string_view>

#include "maldrin_jbig2/decoder.hpp"
#include "probe.hpp"
#include "probe_info_report.hpp"
#include "render/raster_pool.hpp"
#include "support/process_allocator.hpp"

namespace sarnitex::probe {

const std::string* option_value(const std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) return &args[i + 1];
  return nullptr;
}

bool has_flag(const std::vector<std::string>& args, const std::string& flag) {
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

const std::string* input_file(const std::vector<std::string>& args) {
  // Every option that is followed by a value; the others are flags.
  static constexpr std::string_view kWithValue[] = {
      "--password", "--object", "--stream", "--reader", "--save",   "--encrypt",
      "--user",     "--owner",  "--workers", "--page", "--rewrite-content",
      "--jbig2",    "--globals", "--out",    "--budget", "--image",
      "--rotate",   "--move",   "--reverse", "--insert-blank", "--import",
      "--render",   "--dpi",
      "--extract",  "--split-every", "--split-before", "--out-dir", "--groups",
      "--insert-file", "--set-info", "--remove-id", "--page-as-form", "--combine",
      "--font-match", "--name", "--weight", "--font-root", "--render-pages",
      "--search", "--limit", "--region", "--edit-script", "--now", "--via", "--reading-colours", "--jobs", "--named-dest", "--revision"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) return &a;
    for (std::string_view option : kWithValue)
      if (a == option) {
        ++i;
        break;
      }
  }
  return nullptr;
}

}  // namespace sarnitex::probe

int main(int argc, char** argv) {
  sarnitex::support::tune_process_allocator();
  using namespace sarnitex::probe;
  // Render workers of released pools are joined before main returns.
  const sarnitex::render::RasterWorkerDrain drain_render_workers;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs("usage: pdfprobe FILE [--password PW] [--object N | --stream N] [--reader maldrin|corvane]\n"
               "       pdfprobe FILE [--password PW] --save OUT [--full [--object-streams]]\n"
               "                [--encrypt aes256|aes128|rc4-128|rc4-40 --user U --owner O | --decrypt]\n"
               "       pdfprobe FILE --rewrite-content OUT | pdfprobe --encode FILTER IN OUT\n"
               "       pdfprobe FILE --image N --out OUT.pbm [--reader maldrin]\n"
               "       pdfprobe --jbig2 PAGE [--globals FILE] [--out OUT.pbm] [--budget N]\n"
               "       pdfprobe FILE --render N [--dpi D] [--password PW] [--transparent]\n"
               "              [--reading-colours off|PRESET|custom:#rrggbb:#rrggbb] --out X.ppm|X.pam\n"
               "       pdfprobe FILE --render-pages A-B --workers K [--dpi D] [--password PW] --out-dir DIR\n"
               "       pdfprobe FILE --open [--password PW] | pdfprobe FILE --text [--page N] [--chars]\n"
               "       pdfprobe FILE --text [--jobs N] [--stats] [--password PW]\n"
               "       pdfprobe FILE --engine [--password PW] [--revision N]\n"
               "       pdfprobe FILE --search QUERY [--page N] [--case] [--whole-words] [--limit K] [--quads]\n"
               "       pdfprobe FILE --region X0,Y0,X1,Y1 --page N\n"
               "       pdfprobe FILE --report [--password PW] [--via object-layer|corvane]\n"
               "       pdfprobe TARGET --named-dest NAME [--password PW]\n"
               "       pdfprobe --combine SRC[#LIST]... [--groups K,...] [--merge-fields] --out OUT\n"
               "       pdfprobe FILE [--password PW] (--extract LIST --out OUT | --split-every N | --split-before LIST)"
               " [--out-dir DIR]\n"
               "       pdfprobe FILE --edit-script STEPS.json [--password PW] --out OUT [--full] [--now UNIX_SECONDS]\n"
               "       pdfprobe --edit-kinds\n",
               stderr);
    return 2;
  }
  // JBIG2Decode images decode with this program's decoder.
  sarnitex::maldrin_jbig2::install_jbig2_decoder();
  if (args[0] == "--encode") return probe_encode(args);
  if (option_value(args, "--jbig2")) return probe_jbig2(args);
  if (option_value(args, "--font-match")) return probe_font_match(args);
  if (option_value(args, "--icc")) return probe_icc(args);
  if (has_flag(args, "--combine")) return probe_combine(args);
  if (args[0] == "--edit-kinds") return probe_edit_kinds();
  const std::string* file = input_file(args);
  if (!file) {
    std::fputs("pdfprobe: no input file\n", stderr);
    return 2;
  }
  if (option_value(args, "--image")) return probe_image(*file, args);
  if (has_flag(args, "--colours") || option_value(args, "--function")) return probe_colours(*file, args);
  if (const std::string* reader = option_value(args, "--reader")) {
    if (*reader == "maldrin") return probe_maldrin(*file, args);
    if (*reader == "corvane") return probe_corvane(*file, args);
    std::fprintf(stderr, "pdfprobe: unknown reader %s\n", reader->c_str());
    return 2;
  }
  if (has_flag(args, "--rewrite-content")) return probe_content(*file, args);
  if (has_flag(args, "--organize")) return probe_organize(*file, args);
  if (option_value(args, "--edit-script")) return probe_edit_script(*file, args);
  if (option_value(args, "--extract")) return probe_extract(*file, args);
  if (option_value(args, "--split-every") || option_value(args, "--split-before")) return probe_split(*file, args);
  if (option_value(args, "--render-pages")) return probe_render_pages(*file, args);
  if (option_value(args, "--render")) return probe_render(*file, args);
  if (option_value(args, "--search") || option_value(args, "--region")) return probe_search(*file, args);
  if (has_flag(args, "--engine")) return probe_engine(*file, args);
  if (option_value(args, "--named-dest")) return probe_named_dest(*file, args);
  if (has_flag(args, "--report")) return probe_info_report(*file, args);
  if (has_flag(args, "--geometry")) return probe_geometry(*file, args);
  if (has_flag(args, "--open")) return probe_open(*file, args);
  if (has_flag(args, "--text") && !option_value(args, "--page") && !has_flag(args, "--chars"))
    return probe_text_pool(*file, args);
  if (has_flag(args, "--text")) return probe_text(*file, args);
  return probe_cos(*file, args);
}
