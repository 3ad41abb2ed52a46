#!/usr/bin/python3
"""Reads a Word document written by the client back with python-docx.

  check_docx.py FILE          FILE was written from tests/data/word/reply.md:
                              checks its styles, runs, lists, table, code and
                              links; prints "ok" or the first difference and
                              exits 1.
  check_docx.py --text FILE   prints, as JSON, the text of FILE's paragraphs
                              (tabs as "\\t", line breaks as "\\n") and its
                              links as [text, address] pairs.
"""
import json
import sys
import zipfile

import docx
from docx.oxml.ns import qn

PUBMED = "https://pubmed.ncbi.nlm.nih.gov/"
HYPERLINK = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink"


def text_of(element):
    """Text of a paragraph, links included (python-docx 0.8 leaves them out)."""
    parts = []
    for node in element.iter(qn("w:t"), qn("w:tab"), qn("w:br")):
        if node.tag == qn("w:t"):
            parts.append(node.text or "")
        elif node.tag == qn("w:tab"):
            parts.append("\t")
        else:
            parts.append("\n")
    return "".join(parts)


def expect(what, got, wanted):
    if got != wanted:
        raise AssertionError(f"{what}: got {got!r}, wanted {wanted!r}")


def paragraph_named(document, text):
    for p in document.paragraphs:
        if text_of(p._p) == text:
            return p
    raise AssertionError(f"no paragraph reads {text!r}")


def run_props(paragraph):
    """(text, bold, italic, strike, character style) of each run, links' runs too."""
    out = []
    for r in paragraph._p.iter(qn("w:r")):
        run = docx.text.run.Run(r, paragraph)
        style = run.style.name if r.rPr is not None and r.rPr.rStyle is not None else None
        out.append((run.text, run.bold, run.italic, run.font.strike, style))
    return out


def check_body(document):
    expected = [
        ("Normal", "給大綱 / bullet / 草稿 → 幫你草擬或潤稿。"),
        ("Normal", "▶ Methods v2.5 revision"),
        ("Heading 1", "敗血症與早期抗生素"),
        ("Normal", "Early antibiotics lower mortality in septic shock and possibly in sepsis [PMID 12345678]."),
        ("Heading 2", "Methods"),
        ("Normal", "We compared x < y and kept <b>raw</b> tags; a > b & c. Code p<0.05 stays monospace."),
        ("Heading 3", "Results"),
        ("List Paragraph", "Mortality fell [PMID １２３４５６７８]"),
        ("List Paragraph", "nested finding [PMID ٣٤٥٦٧٨٩]"),
        ("List Paragraph", "Second point with both and old"),
        ("List Paragraph", "First step"),
        ("List Paragraph", "Second step [PMID 23456789]"),
        ("Normal", "Between the lists; too short to cite: [PMID 12345]."),
        ("List Paragraph", "Again one"),
        ("List Paragraph", "Again two"),
        ("Normal", ""),  # after the table
        ("Code", 'if (p < 0.05) { return "<div>"; }'),
        ("Normal", "— 3.2s —"),
    ]
    got = [(p.style.name, text_of(p._p)) for p in document.paragraphs]
    expect("paragraphs (style, text)", got, expected)


def check_runs(document):
    p = paragraph_named(document, expected_text := "Early antibiotics lower mortality in septic shock and possibly in sepsis [PMID 12345678].")
    expect(f"runs of {expected_text!r}", run_props(p), [
        ("Early antibiotics lower mortality ", None, None, None, None),
        ("in septic shock", True, None, None, None),
        (" and ", None, None, None, None),
        ("possibly", None, True, None, None),
        (" in sepsis ", None, None, None, None),
        ("[PMID 12345678]", None, None, None, "Hyperlink"),
        (".", None, None, None, None),
    ])
    p = paragraph_named(document, "Second point with both and old")
    expect("bold italic and struck runs", run_props(p), [
        ("Second point with ", None, None, None, None),
        ("both", True, True, None, None),
        (" and ", None, None, None, None),
        ("old", None, None, True, None),
    ])
    # Headings take their weight from their style, not from the runs.
    heading = paragraph_named(document, "敗血症與早期抗生素")
    expect("heading runs", run_props(heading), [("敗血症與早期抗生素", None, None, None, None)])
    expect("Heading 1 is bold", document.styles["Heading 1"].font.bold, True)
    expect("Heading 1's outline level", heading.style.element.pPr.find(qn("w:outlineLvl")).get(qn("w:val")), "0")
    # A citation inside bold text: a link whose run is bold.
    p = paragraph_named(document, "Second step [PMID 23456789]")
    expect("bold citation", run_props(p)[-1], ("[PMID 23456789]", True, None, None, "Hyperlink"))


def check_code(document):
    p = paragraph_named(document, "We compared x < y and kept <b>raw</b> tags; a > b & c. Code p<0.05 stays monospace.")
    code_runs = [r for r in run_props(p) if r[4] == "Code Char"]
    expect("inline code run", [r[0] for r in code_runs], ["p<0.05"])
    expect("Code Char font", document.styles["Code Char"].font.name, "Consolas")
    expect("Code font", document.styles["Code"].font.name, "Consolas")


def numbering_of(document):
    """numId -> (abstract id, {level: (format, text)}, {level: start override})."""
    root = document.part.numbering_part.element
    abstract = {}
    for a in root.findall(qn("w:abstractNum")):
        levels = {}
        for lvl in a.findall(qn("w:lvl")):
            levels[int(lvl.get(qn("w:ilvl")))] = (lvl.find(qn("w:numFmt")).get(qn("w:val")),
                                                 lvl.find(qn("w:lvlText")).get(qn("w:val")))
        abstract[a.get(qn("w:abstractNumId"))] = levels
    nums = {}
    for n in root.findall(qn("w:num")):
        aid = n.find(qn("w:abstractNumId")).get(qn("w:val"))
        starts = {int(o.get(qn("w:ilvl"))): int(o.find(qn("w:startOverride")).get(qn("w:val")))
                  for o in n.findall(qn("w:lvlOverride"))}
        nums[n.get(qn("w:numId"))] = (abstract[aid], starts)
    return nums


def check_lists(document):
    nums = numbering_of(document)
    items = {}
    for p in document.paragraphs:
        num_pr = p._p.pPr.numPr if p._p.pPr is not None else None
        if num_pr is None:
            continue
        level, num_id = num_pr.ilvl.val, str(num_pr.numId.val)
        levels, starts = nums[num_id]
        items[text_of(p._p)] = (num_id, level, levels[level][0], levels[level][1], starts.get(level))
    mortality = items["Mortality fell [PMID １２３４５６７８]"]
    expect("bullet item", mortality[1:], (0, "bullet", "•", None))
    expect("nested bullet item", items["nested finding [PMID ٣٤٥٦٧٨٩]"][1:], (1, "bullet", "◦", None))
    expect("second bullet in the same list", items["Second point with both and old"][0], mortality[0])
    first = items["First step"]
    expect("numbered item", first[1:], (0, "decimal", "%1.", 1))
    expect("second number in the same list", items["Second step [PMID 23456789]"][0], first[0])
    again = items["Again one"]
    expect("a later numbered list", again[1:], (0, "decimal", "%1.", 1))
    if again[0] == first[0]:
        raise AssertionError("the second numbered list shares the first one's numbering and would go on at 3")
    expect("bullets and numbers are different lists", mortality[0] != first[0], True)


def check_table(document):
    expect("tables", len(document.tables), 1)
    table = document.tables[0]
    cells = [[text_of(c._tc) for c in row.cells] for row in table.rows]
    expect("table cells", cells, [["Study", "PMID"], ["Rivers <i>2001</i>", "[PMID 11794169]"],
                                  ["ARISE", "[PMID\u300025272316]"]])
    header = table.rows[0]._tr
    expect("header row repeats", header.trPr is not None and header.trPr.find(qn("w:tblHeader")) is not None, True)
    expect("header cell is bold", [r[1] for r in run_props(table.cell(0, 0).paragraphs[0])], [True])
    expect("table style", table.style.name, "Table Grid")


def check_links(document):
    rels = document.part.rels
    got = []
    for link in document.element.body.iter(qn("w:hyperlink")):
        rel = rels[link.get(qn("r:id"))]
        expect("relationship type", rel.reltype, HYPERLINK)
        expect("external target", rel.is_external, True)
        got.append((text_of(link), rel.target_ref))
    expect("links (text, target)", got, [
        ("[PMID 12345678]", PUBMED + "12345678/"),
        ("[PMID １２３４５６７８]", PUBMED + "12345678/"),
        ("[PMID ٣٤٥٦٧٨٩]", PUBMED + "3456789/"),
        ("[PMID 23456789]", PUBMED + "23456789/"),
        ("[PMID 11794169]", PUBMED + "11794169/"),
        ("[PMID\u300025272316]", PUBMED + "25272316/"),
    ])


def check_package(path):
    with zipfile.ZipFile(path) as z:
        expect("zip integrity", z.testzip(), None)
        names = set(z.namelist())
        for part in ("[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml",
                     "word/numbering.xml", "word/_rels/document.xml.rels"):
            if part not in names:
                raise AssertionError(f"the package lacks {part}")


def main(argv):
    if len(argv) == 3 and argv[1] == "--text":
        document = docx.Document(argv[2])
        rels = document.part.rels
        links = [[text_of(link), rels[link.get(qn("r:id"))].target_ref]
                 for link in document.element.body.iter(qn("w:hyperlink"))]
        sys.stdout.write(json.dumps({"paragraphs": [text_of(p._p) for p in document.paragraphs], "links": links}))
        return 0
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    check_package(argv[1])
    document = docx.Document(argv[1])
    try:
        for check in (check_body, check_runs, check_code, check_lists, check_table, check_links):
            check(document)
    except AssertionError as failure:
        print(f"{check.__name__}: {failure}")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
