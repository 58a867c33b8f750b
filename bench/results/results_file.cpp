/*
 * Merges figures by reading the whole JSON document, editing its list in memory and rewriting the
 * file, so entries it doesn't touch survive only because they were parsed first.
 */
#include "results_file.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace benchresults {

std::string resultsPath() {
    const char* path = std::getenv("BENCH_RESULTS");
    // A variable set to an empty string counts as unset.
    return path != nullptr && *path != '\0' ? path : BENCH_RESULTS_DEFAULT_PATH;
}

bool mergeFigures(const std::vector<Figure>& figures) {
    const std::string path = resultsPath();
    // Other keys of the file (other benchmarks' own sections) stay as they are.
    nlohmann::json doc = nlohmann::json::object();
    {
        std::ifstream in(path);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            // With exceptions off, malformed text parses to a discarded value that is not an
            // object, so doc stays empty, as it does for a missing file.
            nlohmann::json old = nlohmann::json::parse(text.str(), nullptr, false);
            if (old.is_object()) doc = old;
        }
    }
    if (!doc.contains("figures") || !doc["figures"].is_array()) {
        doc["figures"] = nlohmann::json::array();
    }
    nlohmann::json& list = doc["figures"];
    for (const Figure& f : figures) {
        nlohmann::json entry = {
            {"name", f.name},   {"unit", f.unit},
            {"value", f.value}, {"baseline", nullptr},
            {"goal", f.goal},   {"better", f.lower_is_better ? "lower" : "higher"}};
        if (f.baseline) entry["baseline"] = *f.baseline;
        bool replaced = false;
        for (nlohmann::json& old : list) {
            // The is_object test comes first because value() throws on anything else.
            if (old.is_object() && old.value("name", "") == f.name) {
                old = entry;
                replaced = true;
            }
        }
        // A name repeated within figures is pushed once and then replaced, so its last figure
        // wins.
        if (!replaced) list.push_back(entry);
    }
    std::ofstream out(path, std::ios::trunc);
    out << doc.dump(2) << "\n";
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace benchresults
