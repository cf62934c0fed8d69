#pragma once
// The readers' sides of pdfprobe. Each gets the input file's path and all
// arguments after the program name, and returns the exit status.
#include <string>
#include <vector>

namespace sarnitex::probe {

int probe_cos(const std::string& path, const std::vector<std::string>& args);
int probe_maldrin(const std::string& path, const std::vector<std::string>& args);
int probe_corvane(const std::string& path, const std::vector<std::string>& args);
// --rewrite-content OUT.
int probe_content(const std::string& path, const std::vector<std::string>& args);
// --encode FILTER IN OUT.
int probe_encode(const std::vector<std::string>& args);
// --jbig2 PAGE [--globals FILE] [--out OUT.pbm] [--budget N].
int probe_jbig2(const std::vector<std::string>& args);
// FILE --image N --out OUT.pbm [--reader maldrin].
int probe_image(const std::string& path, const std::vector<std::string>& args);
// FILE --colours --page N | FILE --function N X... .
int probe_colours(const std::string& path, const std::vector<std::string>& args);
// --icc PROFILE C... .
int probe_icc(const std::vector<std::string>& args);
// --font-match SCRIPT [--name NAME] [--weight W] [--bold] [--serif] [--font-root DIR]... .
int probe_font_match(const std::vector<std::string>& args);

// FILE --organize OP... [--merge-fields] [--out OUT [--full]].
int probe_organize(const std::string& path, const std::vector<std::string>& args);

// FILE --edit-script STEPS.json [--password PW] --out OUT [--full] [--now UNIX_SECONDS].
int probe_edit_script(const std::string& path, const std::vector<std::string>& args);
// One JSON line per edit kind: its number, name and whether this build carries it out.
int probe_edit_kinds();

// --combine SRC[#LIST]... [--groups K,...] [--merge-fields] --out OUT.
int probe_combine(const std::vector<std::string>& args);
// FILE [--password PW] --extract LIST --out OUT.
int probe_extract(const std::string& path, const std::vector<std::string>& args);
// FILE [--password PW] (--split-every N | --split-before LIST) [--out-dir DIR].
int probe_split(const std::string& path, const std::vector<std::string>& args);

// FILE --render N [--dpi D] [--password PW] [--transparent] --out X.ppm|X.pam.
int probe_render(const std::string& path, const std::vector<std::string>& args);
// FILE --render-pages A-B --workers K [--dpi D] [--password PW] --out-dir DIR.
int probe_render_pages(const std::string& path, const std::vector<std::string>& args);
// FILE --engine [--password PW] [--revision N].
int probe_engine(const std::string& path, const std::vector<std::string>& args);
// FILE --geometry [--password PW].
int probe_geometry(const std::string& path, const std::vector<std::string>& args);
// FILE --open [--password PW].
int probe_open(const std::string& path, const std::vector<std::string>& args);
// FILE --text [--page N] [--password PW] [--chars].
int probe_text(const std::string& path, const std::vector<std::string>& args);
// FILE --text [--jobs N] [--stats] [--password PW]: every page a text job,
// on a raster pool or (--jobs 0) on this thread.
int probe_text_pool(const std::string& path, const std::vector<std::string>& args);
// FILE --search QUERY [--page N] [--case] [--whole-words] [--limit K] [--quads] [--password PW]
// | FILE --region X0,Y0,X1,Y1 --page N [--password PW].
int probe_search(const std::string& path, const std::vector<std::string>& args);

// The value after the first occurrence of `option`, if any.
const std::string* option_value(const std::vector<std::string>& args, const std::string& option);
bool has_flag(const std::vector<std::string>& args, const std::string& flag);
// The input file: the first argument that is neither an option nor an
// option's value, wherever it stands. An option that takes a value must be
// listed in input_file's table, or its value would be taken for the file.
const std::string* input_file(const std::vector<std::string>& args);

}  // namespace sarnitex::probe
