#!/usr/bin/python3
"""pellix-reader beside Debian's own document readers, measured in one run.

    /usr/bin/python3 bench/documents/compare.py --reader build/dev/app/documents/pellix-reader

Installs what packages.txt beside this script lists when something is missing
(apt-get, as root), makes the large files once in --work, then runs each
reader on the same file, the two taking turns --runs times after a warm-up,
and prints the median wall time of each, their ratio (pellix-reader's over
the baseline's: below 1 is faster) and the peak resident memory of one run.

The files: a Word 97 document of about 5.9 MB (python3-docx writes the text,
LibreOffice saves it as Word 97), a BIFF8 workbook of 100,000 cells (the
whole cell budget of a workbook; python3-xlwt), and the docx and xlsx files
that python3-docx and python3-xlsxwriter write. The "start-up" row is the
smallest Word document of the test fixtures: what starting a worker costs.

Baselines: catdoc (doc), xls2csv (xls), python3-docx (docx), python3-openpyxl
in read-only mode (xlsx); the two Python ones are slow, so they run 3 times.
Not part of the test run.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

PY = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

DOCX_BASELINE = """
import sys, docx
d = docx.Document(sys.argv[1])
n = sum(len(p.text) for p in d.paragraphs)
for t in d.tables:
    for r in t.rows:
        n += sum(len(c.text) for c in r.cells)
print(n)
"""

XLSX_BASELINE = """
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
n = 0
for ws in wb.worksheets:
    for row in ws.iter_rows(values_only=True):
        n += sum(1 for v in row if v is not None)
print(n)
"""


def install_packages():
    with open(os.path.join(HERE, "packages.txt")) as f:
        wanted = [p for line in f for p in line.split("#")[0].split()]
    missing = [p for p in wanted
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout.find("install ok installed") < 0]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("missing packages (install them as root): " + " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing, check=True, env=env)


def make_words(path, paragraphs):
    import docx
    d = docx.Document()
    for i in range(paragraphs):
        if i % 50 == 0:
            d.add_heading(f"Раздел {i // 50}", level=1)
        d.add_paragraph(f"Абзац {i}: съешь же ещё этих мягких французских булок, да выпей чаю. " * 3)
    t = d.add_table(rows=400, cols=5)
    for r in range(400):
        for c in range(5):
            t.cell(r, c).text = f"ячейка {r}:{c}"
    d.save(path)


def make_files(work):
    os.makedirs(work, exist_ok=True)
    files = {k: os.path.join(work, name) for k, name in
             (("docx", "large.docx"), ("xlsx", "large.xlsx"), ("doc", "words.doc"), ("xls", "cells.xls"))}
    if not os.path.exists(files["docx"]):
        make_words(files["docx"], 6000)
    if not os.path.exists(files["doc"]):
        # About 2.8 million characters of Cyrillic text, most of the 3,000,000
        # a Word 97 document may hold: some 5.9 MB as Word 97.
        words = os.path.join(work, "words.docx")
        make_words(words, 12500)
        profile = "file://" + os.path.join(work, "profile")
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to",
                        "doc:MS Word 97", "--outdir", work, words],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(files["xls"]):
        import datetime
        import xlwt
        wb = xlwt.Workbook(encoding="utf-8")
        date = xlwt.easyxf(num_format_str="dd.mm.yyyy")
        # 100,000 cells, a workbook's whole budget: shared strings, whole and
        # fractional numbers and dates, over two sheets.
        for s in range(2):
            ws = wb.add_sheet(f"Данные {s + 1}")
            for r in range(10000):
                ws.write(r, 0, f"строка {r % 500}")
                ws.write(r, 1, r * 1.5)
                ws.write(r, 2, datetime.date(2020, 1, 1) + datetime.timedelta(days=r % 3000), date)
                ws.write(r, 3, "повтор")
                ws.write(r, 4, r)
        wb.save(files["xls"])
    if not os.path.exists(files["xlsx"]):
        import xlsxwriter
        wb = xlsxwriter.Workbook(files["xlsx"])
        date = wb.add_format({"num_format": "dd.mm.yyyy"})
        # Three sheets: one part may hold at most 350,000 tags.
        for s in range(3):
            ws = wb.add_worksheet(f"Данные {s + 1}")
            for r in range(5000):
                ws.write_string(r, 0, f"строка {r % 500}")
                ws.write_number(r, 1, r * 1.5)
                ws.write_number(r, 2, 40000 + r % 3000, date)
                ws.write_string(r, 3, "повтор")
                ws.write_number(r, 4, r)
                ws.write_string(r, 5, f"текст {r}")
        wb.close()
    return files


def run_once(cmd, stdin_path, check=False):
    """Wall time (s) of one run, its output thrown away. With `check`, the
    output is read instead, and pellix-reader's reply must be a document
    (a reply of failure would be quick and measure nothing)."""
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as stdin:
        start = time.perf_counter()
        proc = subprocess.run(cmd, stdin=stdin, stdout=subprocess.PIPE if check else subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed: {proc.stderr[-400:]}")
    if check and stdin_path and not proc.stdout.startswith(b"\x84\x00"):
        raise RuntimeError(f"{cmd[0]} answered {proc.stdout[:40]!r}, not a document")
    return elapsed


def peak_memory(cmd, stdin_path):
    """Peak resident memory (KiB) of one run, through GNU time."""
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as stdin:
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "--"] + cmd, stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(proc.stderr.strip().splitlines()[-1])


def compare(ours, base, runs):
    """Median wall times of the two commands, taking turns after a warm-up."""
    for _ in range(2):
        run_once(*ours, check=True)
        run_once(*base, check=True)
    a, b = [], []
    for _ in range(runs):
        a.append(run_once(*ours))
        b.append(run_once(*base))
    return statistics.median(a), statistics.median(b)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reader", required=True)
    ap.add_argument("--work", default="/tmp/pellix-bench-documents")
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--kinds", default="doc,xls,docx,xlsx")
    args = ap.parse_args()
    install_packages()
    if not shutil.which("soffice"):
        sys.exit("LibreOffice (soffice) is needed to make the Word 97 file")
    files = make_files(args.work)
    small = os.path.join(ROOT, "tests", "fixtures", "documents", "writer.doc")
    baselines = {
        "doc": ("catdoc", lambda f: ["catdoc", "-d", "utf-8", f]),
        "xls": ("xls2csv", lambda f: ["xls2csv", "-d", "utf-8", f]),
        "docx": ("python3-docx", lambda f: [PY, "-c", DOCX_BASELINE, f]),
        "xlsx": ("openpyxl read-only", lambda f: [PY, "-c", XLSX_BASELINE, f]),
    }
    rows = [("start-up", "doc", small)] + [(k, k, files[k]) for k in args.kinds.split(",")]

    print(f"{'row':9} {'size KiB':>9} {'ours ms':>8} {'baseline':>19} {'base ms':>8} {'time x':>7} "
          f"{'ours MiB':>9} {'base MiB':>9}")
    for row, kind, path in rows:
        name, base = baselines[kind]
        ours_cmd, base_cmd = [args.reader, kind], base(path)
        runs = args.runs if kind in ("doc", "xls") else 3
        ours_t, base_t = compare((ours_cmd, path), (base_cmd, None), runs)
        ours_m, base_m = peak_memory(ours_cmd, path), peak_memory(base_cmd, None)
        print(f"{row:9} {os.path.getsize(path) // 1024:9} {ours_t * 1000:8.1f} {name:>19} {base_t * 1000:8.1f} "
              f"{ours_t / base_t:7.2f} {ours_m / 1024:9.1f} {base_m / 1024:9.1f}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
