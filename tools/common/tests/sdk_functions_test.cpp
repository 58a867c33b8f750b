// The table of the SDK's functions against the public header: every export is
// in it with the header's parameter names, and each kind fits the C type; every
// result code has its name.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/sdk_functions.h"
#include "sdk_api_export.h"

namespace common {
namespace {

// One function as the header declares it. Types are kept as squeezed text, so that fits() and
// returnsOf() can compare them as plain strings.
struct Declared {
    std::string returns;
    std::vector<std::pair<std::string, std::string>> params;  // type, name
};

// Gives equal types equal spelling: runs of white space become one blank, blanks before a star
// vanish and the ends are trimmed. "const  char *" turns into "const char*", and a text of blanks
// only into an empty one.
std::string squeeze(std::string s) {
    s = std::regex_replace(s, std::regex(R"(\s+)"), " ");
    s = std::regex_replace(s, std::regex(R"(\s*\*)"), "*");
    const auto b = s.find_first_not_of(' ');
    const auto e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string headerText() {
    // If the file can't be opened the text is empty. Both tests then fail on their counts instead
    // of passing with nothing compared.
    std::ifstream in(SDK_HEADER_PATH);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// Every "SDK_API <type> <name>(<params>);" of the header.
std::map<std::string, Declared> declarations() {
    const std::string h = headerText();
    std::map<std::string, Declared> out;
    // Group 1 is the return type, group 2 the name and group 3 the parameters up to the first
    // closing bracket. A function pointer written out inside the list would therefore not match;
    // callbacks need a named type.
    const std::regex decl(R"(SDK_API\s+([A-Za-z_][\w\s\*]*?)\s*\b(\w+)\s*\(([^)]*)\)\s*;)");
    for (auto it = std::sregex_iterator(h.begin(), h.end(), decl); it != std::sregex_iterator();
         ++it) {
        Declared d;
        d.returns = squeeze((*it)[1]);
        std::stringstream params((*it)[3]);
        // Splitting at every comma works as long as no parameter type contains one itself.
        for (std::string p; std::getline(params, p, ',');) {
            p = squeeze(p);
            if (p.empty() || p == "void") continue;
            // The name starts after the last blank or star. "const char* device_id" is cut at the
            // blank and "char*buffer" at the star, which stays with the type.
            const auto cut = p.find_last_of(" *");
            d.params.emplace_back(squeeze(p.substr(0, cut + 1)), p.substr(cut + 1));
        }
        out[(*it)[2]] = d;
    }
    return out;
}

// Several kinds share a C type, so this shows only that a kind is possible: an int may be an
// integer or a time-out. A type missing from the map fits nothing, so a new one fails the test
// until it is added.
bool fits(ParamKind kind, const std::string& type) {
    static const std::map<std::string, std::set<ParamKind>> kTypes = {
        {"const char*", {ParamKind::device, ParamKind::mac, ParamKind::text, ParamKind::json}},
        {"int", {ParamKind::integer, ParamKind::timeout}},
        {"unsigned int", {ParamKind::integer}},
        {"bool", {ParamKind::flag}},
        {"char**", {ParamKind::buffer}},
        {"int*", {ParamKind::length}},
        {"void*", {ParamKind::pointer}},
    };
    if (type.rfind("SDK_", 0) == 0 && type.find("Callback") != std::string::npos)
        return kind == ParamKind::callback;
    auto it = kTypes.find(type);
    return it != kTypes.end() && it->second.count(kind) != 0;
}

// Any type not listed counts as nothing, void included.
Returns returnsOf(const std::string& type) {
    if (type == "int") return Returns::code;
    if (type == "const char*") return Returns::text;
    if (type == "void*") return Returns::pointer;
    return Returns::nothing;
}

TEST(SdkFunctions, TheTableMatchesEveryExportOfTheHeader) {
    const auto declared = declarations();
    // Guards the loop below, which would pass without a single check if the pattern matched
    // nothing.
    ASSERT_GE(declared.size(), 27u);
    for (const auto& [name, d] : declared) {
        const SdkFunction* f = findSdkFunction(name);
        // ASSERT rather than EXPECT, since f is dereferenced next; the size check below likewise
        // protects the indexing.
        ASSERT_NE(f, nullptr) << name << " is exported but not in the table";
        EXPECT_EQ(f->returns, returnsOf(d.returns)) << name;
        ASSERT_EQ(f->params.size(), d.params.size()) << name;
        for (std::size_t i = 0; i < d.params.size(); ++i) {
            EXPECT_STREQ(f->params[i].name, d.params[i].second.c_str()) << name << " #" << i;
            EXPECT_TRUE(fits(f->params[i].kind, d.params[i].first))
                << name << " " << d.params[i].second << ": " << d.params[i].first;
        }
        // Only functions with a callback or a pointer are left to the tools.
        bool special = false;
        for (const auto& p : f->params)
            special = special || p.kind == ParamKind::callback || p.kind == ParamKind::pointer;
        if (f->returns != Returns::pointer && !special && name != "DataFree") {
            EXPECT_NE(f->call, nullptr) << name;
        }
    }
    // The loop has found every export in the table, so equal sizes rule out additional entries,
    // duplicates among them.
    EXPECT_EQ(sdkFunctions().size(), declared.size())
        << "the table names a function the header lacks";
}

TEST(SdkFunctions, EveryResultCodeOfTheHeaderHasItsName) {
    const std::string h = headerText();
    // Group 1 is the full name and group 3 the number; group 2 only serves the alternation. Only
    // codes written as plain decimal digits are seen.
    const std::regex def(R"(#define\s+(SDK_(OK|ERR_\w+))\s+(\d+))");
    std::size_t n = 0;
    for (auto it = std::sregex_iterator(h.begin(), h.end(), def); it != std::sregex_iterator();
         ++it, ++n)
        EXPECT_EQ(resultName(std::stoi((*it)[3])), (*it)[1].str());
    EXPECT_EQ(resultCodes().size(), n);
    EXPECT_STREQ(resultName(-7), "SDK_UNKNOWN_CODE");
}

TEST(SdkFunctions, ACallPassesItsValuesInOrder) {
    // Before SDK_Init every command answers "not initialised": the call reached the library.
    SdkValue v[4];
    // Elements 1 and 2 stand for buffer and length and stay at their defaults; the time-out
    // belongs in element 3.
    v[0].text = "1001";
    v[3].integer = 1;
    SdkResult r = findSdkFunction("CapturePhoto")->call(v);
    EXPECT_EQ(r.code, SDK_ERR_NOT_INITIALISED);
    EXPECT_EQ(r.buffer, nullptr);
    // The array is reused: this call reads only v[0].integer, so the device text still in v[0]
    // doesn't matter.
    v[0].integer = SDK_ERR_TIMEOUT;
    r = findSdkFunction("SDK_ErrorText")->call(v);
    EXPECT_STREQ(r.text, SDK_ErrorText(SDK_ERR_TIMEOUT));
}

}  // namespace
}  // namespace common
