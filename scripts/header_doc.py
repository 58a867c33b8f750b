#!/usr/bin/env python3
"""Documentation from the doc blocks of the public header, run by the build.

  header_doc.py man HEADER EXPORTS_MAP VERSION OUTDIR
      one man3 page per exported function, and vivavevadazid.3 with the
      overview, the threads, the buffers and the table of return codes;
  header_doc.py doxygen HEADER
      the header on standard output with its comments marked for Doxygen
      (Doxygen's INPUT_FILTER), so the header itself keeps plain C comments.

The header is read as its conventions have it: the first comment is the
overview; a comment beginning "---- Name" opens a group, and the text after
its first line applies to the group; the comment right above a declaration
documents it; a comment after a #define on its line documents the constant.
The page date is SOURCE_DATE_EPOCH when set, so that builds are reproducible.
"""
from __future__ import annotations

import os
import re
import sys
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

OVERVIEW_PAGE = "vivavevadazid"
MANUAL = "VIVavevadaZID Manual"


@dataclass
class Group:
    name: str
    text: List[str]
    functions: List[str] = field(default_factory=list)


@dataclass
class Function:
    name: str
    prototype: str
    doc: List[str]
    group: Group
    params: List[str]


@dataclass
class Header:
    overview: List[str]
    groups: List[Group]
    functions: Dict[str, Function]
    codes: List[Tuple[str, str, str]]  # name, value, meaning


# ---- reading the header ----------------------------------------------------


def comment_lines(block: str) -> List[str]:
    """The text lines of a /* ... */ block, without the comment markers."""
    body = block.strip()
    body = body[2:] if body.startswith("/*") else body
    body = body[:-2] if body.endswith("*/") else body
    lines = []
    for line in body.split("\n"):
        line = re.sub(r"^\s*\* ?", "", line, count=1) if line.lstrip().startswith("*") else line
        lines.append(line.rstrip())
    while lines and not lines[0].strip():
        lines.pop(0)
    while lines and not lines[-1].strip():
        lines.pop()
    if lines:
        lines[0] = lines[0].lstrip()
    return lines


def parameter_names(prototype: str) -> List[str]:
    inside = prototype[prototype.index("(") + 1 : prototype.rindex(")")]
    names = []
    for part in inside.split(","):
        match = re.search(r"([A-Za-z_][A-Za-z0-9_]*)\s*$", part.strip())
        if match and part.strip() != "void":
            names.append(match.group(1))
    return names


def read_header(path: str) -> Header:
    with open(path, encoding="utf-8") as f:
        text = f.read()
    tokens = re.finditer(r"/\*.*?\*/|^SDK_API [^;]*;|^#define [^\n]*", text, re.S | re.M)
    overview: List[str] = []
    groups: List[Group] = [Group("General", [])]
    functions: Dict[str, Function] = {}
    codes: List[Tuple[str, str, str]] = []
    pending: Optional[Tuple[int, List[str]]] = None
    for token in tokens:
        chunk = token.group(0)
        if chunk.startswith("/*"):
            lines = comment_lines(chunk)
            if not overview and not functions:
                overview = lines
            elif lines and lines[0].startswith("----"):
                name = lines[0].strip("- ").rstrip("-").strip()
                groups.append(Group(name, lines[1:]))
                pending = None
            else:
                pending = (token.end(), lines)
        elif chunk.startswith("#define"):
            match = re.match(r"#define (SDK_(?:OK|ERR_[A-Z_]+)) (\d+)\s*/\*\s*(.*?)\s*\*/", chunk)
            if match:
                codes.append((match.group(1), match.group(2), match.group(3)))
            pending = None
        else:
            prototype = re.sub(r"\n\s+", "\n    ", chunk[len("SDK_API ") :])
            name = re.search(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(", prototype).group(1)
            between = text[pending[0] : token.start()] if pending else "x"
            doc = pending[1] if pending and not between.strip() else []
            functions[name] = Function(name, prototype, doc, groups[-1], parameter_names(prototype))
            groups[-1].functions.append(name)
            pending = None
    return Header(overview, [g for g in groups if g.functions or g.text], functions, codes)


def read_versions(path: str) -> Dict[str, str]:
    """Function name -> the version node of the linker version script."""
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    versions: Dict[str, str] = {}
    for node, body in re.findall(r"([A-Za-z0-9_.]+)\s*\{(.*?)\}", text, re.S):
        exported = body.split("local:")[0].replace("global:", "")
        for name in re.findall(r"([A-Za-z_][A-Za-z0-9_]*)\s*;", exported):
            versions[name] = node
    return versions


# ---- writing roff ------------------------------------------------------------


def roff_text(text: str) -> str:
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?<![A-Za-z0-9])-(?=[A-Za-z0-9])", r"\\-", text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def term_line(line: str, terms: List[str]) -> Optional[Tuple[str, str]]:
    """A line "term   meaning" of a parameter or code list, or None."""
    match = re.match(r"^ {0,2}(SDK_[A-Z_]+,?)( +|$)(.*)$", line)
    if match:
        return match.group(1), match.group(3)
    match = re.match(r"^ {0,2}([A-Za-z_][A-Za-z0-9_,]*)( +|$)(.*)$", line)
    if not match:
        return None
    term = match.group(1).rstrip(",")
    if term in terms or (len(match.group(2)) >= 2 and match.group(1).endswith(",")):
        return match.group(1), match.group(3)
    return None


def roff_body(lines: List[str], terms: List[str]) -> List[str]:
    """Paragraphs, term lists (.TP), bullets (.IP) and indented lines kept as they are."""
    out: List[str] = []
    mode = ""  # "", "para", "term", "bullet", "code"

    def end_code() -> None:
        if mode == "code":
            out.extend([".fi", ".RE"])

    for raw in lines:
        indent = len(raw) - len(raw.lstrip())
        term = term_line(raw, terms)
        bullet = re.match(r"^\s*- (.*)$", raw)
        if not raw.strip():
            end_code()
            mode = ""
        elif term and (mode != "term" or indent <= 2):
            end_code()
            out += [".TP", "\\fB" + roff_text(term[0]) + "\\fR"]
            if term[1].strip():
                out.append(roff_text(term[1].strip()))
            mode = "term"
        elif bullet:
            end_code()
            out += [".IP \\(bu 2", roff_text(bullet.group(1))]
            mode = "bullet"
        elif mode in ("term", "bullet") and indent > 0:
            out.append(roff_text(raw.strip()))
        elif indent >= 2:
            if mode != "code":
                out += [".RS 4", ".nf"]
                mode = "code"
            out.append(roff_text(raw.strip()))
        else:
            end_code()
            if mode != "para":
                out.append(".PP")
                mode = "para"
            out.append(roff_text(raw.strip()))
    end_code()
    return out


def first_sentence(doc: List[str]) -> str:
    text = " ".join(line.strip() for line in doc).strip()
    match = re.match(r"(.+?[.;:])(\s|$)", text)
    sentence = match.group(1) if match else text
    sentence = sentence.rstrip(".;:")
    if len(sentence) > 60:
        sentence = re.split(r" \(|, |: ", sentence)[0]
    sentence = sentence[0].lower() + sentence[1:] if sentence else "a function of the SDK"
    return sentence


def split_returns(doc: List[str]) -> Tuple[List[str], List[str]]:
    """The description and the part that begins with "Returns"."""
    for i, line in enumerate(doc):
        if re.match(r"^\s*(Returns|Return codes)\b", line) and (i == 0 or not doc[i - 1].strip()
                                                                or not line.startswith(" ")):
            if i == 0 or not doc[i - 1].strip() or line.lstrip().startswith("Returns"):
                return doc[:i], doc[i:]
    return doc, []


def page_header(name: str, version: str, date: str) -> List[str]:
    return [
        '.\\" Generated by scripts/header_doc.py from include/sdk_api_export.h.',
        f'.TH {name.upper()} 3 {date} "VIVavevadaZID {version}" "{MANUAL}"',
    ]


def function_page(fn: Function, header: Header, versions: Dict[str, str], version: str,
                  date: str) -> str:
    description, returns = split_returns(fn.doc)
    out = page_header(fn.name, version, date)
    out += [".SH NAME", f"{fn.name} \\- {roff_text(first_sentence(fn.doc))}"]
    out += [".SH SYNOPSIS", ".nf", ".B #include <sdk_api_export.h>", ".PP"]
    out += [roff_text(line) for line in fn.prototype.split("\n")]
    out += [".fi", ".PP",
            "Link with \\fI\\-lVIVavevadaZID\\fR (pkg\\-config \\fBVIVavevadaZID\\fR)."]
    out += [".SH DESCRIPTION"] + roff_body(description or ["Undocumented."], fn.params)
    applies = fn.group.text and ("timeout" in fn.params or "timeout" not in " ".join(fn.group.text))
    if applies:
        out += [f".SH {roff_text(fn.group.name.upper())}"] + roff_body(fn.group.text, fn.params)
    if returns:
        out += [".SH RETURN VALUE"] + roff_body(returns, fn.params)
    node = versions.get(fn.name)
    if node:
        since = re.sub(r"^VIVAVEVADAZID_", "", node)
        since = since if "." in since else since + ".0"
        out += [".SH VERSIONS", f"Available since version {since}, symbol version \\fB{node}\\fR."]
    others = [n for n in fn.group.functions if n != fn.name]
    see = [f".BR {OVERVIEW_PAGE} (3)"] + [f".BR {n} (3)" for n in others]
    out += [".SH SEE ALSO", ",\n".join(see)]
    return "\n".join(out) + "\n"


def overview_page(header: Header, version: str, date: str) -> str:
    out = page_header(OVERVIEW_PAGE, version, date)
    out += [".SH NAME", f"{OVERVIEW_PAGE} \\- the parking\\-lane device SDK's C interface"]
    out += [".SH SYNOPSIS", ".nf", ".B #include <sdk_api_export.h>", ".fi", ".PP",
            "Link with \\fI\\-lVIVavevadaZID\\fR (pkg\\-config \\fBVIVavevadaZID\\fR, or the CMake "
            "package \\fBVIVavevadaZID\\fR)."]
    out += [".SH DESCRIPTION"] + roff_body(header.overview, [])
    # The meaning column takes the rest of the line and wraps (T{ ... T}).
    out += [".SH RETURN CODES", ".TS", "l l lx.", "Name\tCode\tMeaning"]
    out += [f"{name}\t{value}\tT{{\n{roff_text(meaning)}\nT}}" for name, value, meaning in header.codes]
    out += [".TE"]
    out += [".SH FUNCTIONS"]
    for group in header.groups:
        if not group.functions:
            continue
        out += [".SS " + roff_text(group.name)]
        for name in group.functions:
            out += [".TP", f".BR {name} (3)", roff_text(first_sentence(header.functions[name].doc))]
    out += [".SH SEE ALSO", ".BR lanectl (1),", ".BR lanesim (1),", ".BR lanegw (8)"]
    return "\n".join(out) + "\n"


def page_date() -> str:
    stamp = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    return time.strftime("%Y-%m-%d", time.gmtime(stamp))


def write_man(header_path: str, map_path: str, version: str, outdir: str) -> None:
    header = read_header(header_path)
    versions = read_versions(map_path)
    missing = sorted(set(versions) - set(header.functions))
    if missing:
        sys.exit(f"header_doc: exported but not declared in the header: {', '.join(missing)}")
    date = page_date()
    os.makedirs(outdir, exist_ok=True)
    for stale in os.listdir(outdir):
        if stale.endswith(".3"):
            os.remove(os.path.join(outdir, stale))
    pages = {OVERVIEW_PAGE: overview_page(header, version, date)}
    for fn in header.functions.values():
        pages[fn.name] = function_page(fn, header, versions, version, date)
    for name, page in pages.items():
        with open(os.path.join(outdir, name + ".3"), "w", encoding="utf-8") as f:
            f.write(page)


# ---- the Doxygen filter --------------------------------------------------------


def doxygen_text(line: str) -> str:
    """Text that Doxygen would take for markup: <word>, #word and a::b."""
    line = re.sub(r"<([A-Za-z_][A-Za-z0-9_]*)>", r"&lt;\1&gt;", line)
    line = re.sub(r"#(?=[A-Za-z])", r"\\#", line)
    return line.replace("::", "\\::")


def markdown_body(lines: List[str], terms: List[str]) -> List[str]:
    """The block as Doxygen's Markdown: term lists and bullets as lists,
    indented lines as code, the rest as paragraphs."""
    out: List[str] = []
    mode = ""
    for line in lines:
        raw = doxygen_text(line)
        indent = len(raw) - len(raw.lstrip())
        term = term_line(raw, terms)
        bullet = re.match(r"^\s*- (.*)$", raw)
        if not raw.strip():
            out.append("")
            mode = ""
        elif term and (mode != "term" or indent <= 2):
            if mode not in ("term", ""):
                out.append("")
            out.append(f"- <b>{term[0]}</b> {term[1].strip()}")
            mode = "term"
        elif bullet:
            out.append("- " + bullet.group(1))
            mode = "bullet"
        elif mode in ("term", "bullet") and indent > 0:
            out.append("  " + raw.strip())
        elif indent >= 2:
            if mode != "code":
                out.append("")
            out.append("    " + raw.strip())
            mode = "code"
        else:
            if mode in ("code", "term", "bullet"):
                out.append("")
            out.append(raw.strip())
            mode = "para"
    return out


def doxygen_filter(header_path: str) -> str:
    """Plain comments become Doxygen comments; groups become member groups."""
    with open(header_path, encoding="utf-8") as f:
        text = f.read()
    out: List[str] = []
    position = 0
    first = True
    group_open = False
    for match in re.finditer(r"/\*.*?\*/", text, re.S):
        out.append(text[position : match.start()])
        block = match.group(0)
        line_start = text.rfind("\n", 0, match.start()) + 1
        before = text[line_start : match.start()]
        lines = comment_lines(block)
        following = re.match(r"\s*SDK_API [^;]*;", text[match.end() :])
        terms = parameter_names(following.group(0)) if following else []
        if first:
            out.append("/**\n@file sdk_api_export.h\n" + "\n".join(markdown_body(lines, [])) + "\n*/")
            first = False
        elif before.strip():
            out.append("/**< " + " ".join(lines) + " */")
        elif lines and lines[0].startswith("----"):
            name = lines[0].strip("- ").rstrip("-").strip()
            closing = "/** @} */\n" if group_open else ""
            rest = ("\n" + "\n".join(markdown_body(lines[1:], []))) if len(lines) > 1 else ""
            out.append(f"{closing}/** @name {name}{rest}\n*/\n/** @{{ */")
            group_open = True
        else:
            out.append("/**\n" + "\n".join(markdown_body(lines, terms)) + "\n*/")
        position = match.end()
    tail = text[position:]
    if group_open:
        tail = tail.replace("#ifdef __cplusplus\n}", "/** @} */\n#ifdef __cplusplus\n}", 1)
    out.append(tail)
    return "".join(out)


def main(argv: List[str]) -> int:
    if len(argv) == 6 and argv[1] == "man":
        write_man(argv[2], argv[3], argv[4], argv[5])
        return 0
    if len(argv) == 3 and argv[1] == "doxygen":
        sys.stdout.write(doxygen_filter(argv[2]))
        return 0
    sys.stderr.write(__doc__ or "")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
