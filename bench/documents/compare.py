#!/usr/bin/python3
"""Parse time and peak memory of pellix-reader beside Debian's own readers.

    /usr/bin/python3 bench/documents/compare.py --reader build/dev/app/documents/pellix-reader

Makes large files once (python3-docx, python3-xlsxwriter, LibreOffice for
doc and xls; cached in --work), then runs each reader on the same file and
prints the best wall time of --runs runs and the peak resident memory, with
pellix-reader's figures as ratios of the baseline's (below 1 is better).
Baselines: catdoc (doc), xls2csv (xls), python3-openpyxl in read-only mode
(xlsx), python3-docx (docx). Not part of the test run.
"""
import argparse
import os
import subprocess
import sys
import time

PY = "/usr/bin/python3"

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


def make_files(work):
    os.makedirs(work, exist_ok=True)
    docx_path = os.path.join(work, "large.docx")
    xlsx_path = os.path.join(work, "large.xlsx")
    if not os.path.exists(docx_path):
        import docx
        d = docx.Document()
        for i in range(6000):
            if i % 50 == 0:
                d.add_heading(f"Раздел {i // 50}", level=1)
            d.add_paragraph(f"Абзац {i}: съешь же ещё этих мягких французских булок, да выпей чаю. " * 3)
        t = d.add_table(rows=400, cols=5)
        for r in range(400):
            for c in range(5):
                t.cell(r, c).text = f"ячейка {r}:{c}"
        d.save(docx_path)
    if not os.path.exists(xlsx_path):
        import xlsxwriter
        wb = xlsxwriter.Workbook(xlsx_path)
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
    profile = "file://" + os.path.join(work, "profile")
    for src, fmt in ((docx_path, "doc:MS Word 97"), (xlsx_path, "xls:MS Excel 97")):
        target = os.path.splitext(src)[0] + "." + fmt.split(":")[0]
        if not os.path.exists(target):
            subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", fmt,
                            "--outdir", work, src], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {k: os.path.join(work, "large." + k) for k in ("docx", "xlsx", "doc", "xls")}


def measure(cmd, stdin_path=None, runs=3):
    """Best wall time (s) and peak resident memory (KiB), through GNU time so
    the figure is the reader's own and not this script's."""
    best, peak = None, 0
    for _ in range(runs):
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "--"] + cmd, stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        if stdin_path:
            stdin.close()
        if proc.returncode != 0:
            raise RuntimeError(f"{cmd[0]} failed: {proc.stderr[-400:]}")
        rss = proc.stderr.strip().splitlines()[-1]
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, int(rss))
    return best, peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reader", required=True)
    ap.add_argument("--work", default="/tmp/pellix-bench-documents")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    files = make_files(args.work)
    baselines = {
        "docx": ("python3-docx", [PY, "-c", DOCX_BASELINE, files["docx"]]),
        "xlsx": ("openpyxl read-only", [PY, "-c", XLSX_BASELINE, files["xlsx"]]),
        "doc": ("catdoc", ["catdoc", "-d", "utf-8", files["doc"]]),
        "xls": ("xls2csv", ["xls2csv", "-d", "utf-8", files["xls"]]),
    }
    print(f"{'kind':5} {'size KiB':>9} {'ours s':>8} {'ours MiB':>9} {'baseline':>20} {'base s':>8} "
          f"{'base MiB':>9} {'time x':>7} {'mem x':>6}")
    for kind in ("docx", "xlsx", "doc", "xls"):
        ours_t, ours_m = measure([args.reader, kind], files[kind], args.runs)
        name, cmd = baselines[kind]
        base_t, base_m = measure(cmd, None, args.runs)
        print(f"{kind:5} {os.path.getsize(files[kind]) // 1024:9} {ours_t:8.3f} {ours_m / 1024:9.1f} {name:>20} "
              f"{base_t:8.3f} {base_m / 1024:9.1f} {ours_t / base_t:7.2f} {ours_m / base_m:6.2f}")


if __name__ == "__main__":
    sys.exit(main())
