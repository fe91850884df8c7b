#!/usr/bin/python3
"""Makes the two demonstration documents of the demo mode's chats:
app/assets/meeting.docx (python3-docx) and app/assets/budget.pdf (a python3-docx
document turned into PDF by LibreOffice headless), and the preview tests'
password-protected PDF, tests/screens/preview/fixtures/locked.pdf (password
"secret"). The outputs are committed, so
builds and CI never need either producer. Run from anywhere:
    /usr/bin/python3 scripts/make-demo-documents.py
"""
import os
import shutil
import subprocess
import sys
import tempfile

from docx import Document
from docx.enum.text import WD_BREAK
from docx.shared import Pt

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "app", "assets")
FIXTURES = os.path.join(ROOT, "tests", "screens", "preview", "fixtures")
LOCKED = ('pdf:writer_pdf_Export:{"EncryptFile":{"type":"boolean","value":"true"},'
          '"DocumentOpenPassword":{"type":"string","value":"secret"}}')


def meeting(path):
    doc = Document()
    # The first body item is the document's title on the demo page.
    doc.add_paragraph("План встречи по запуску клиента").runs[0].font.size = Pt(20)
    doc.add_paragraph("Среда, 10:00, переговорная «Север» и видеосвязь.")
    doc.add_paragraph("Цель: договориться о сроках выпуска и распределить задачи на две недели.")
    table = doc.add_table(rows=1, cols=3)
    table.style = "Table Grid"
    for cell, text in zip(table.rows[0].cells, ["Время", "Тема", "Ведущий"]):
        cell.text = text
    for row in [
        ("10:00", "Итоги прошлой недели", "Анна"),
        ("10:15", "Предпросмотр вложений: PDF и таблицы", "Игорь"),
        ("10:40", "Туннель и проверка подключения", "Мария"),
        ("11:00", "Сроки выпуска и риски", "Все"),
    ]:
        cells = table.add_row().cells
        for cell, text in zip(cells, row):
            cell.text = text
    doc.add_paragraph("Подготовьте, пожалуйста, короткий отчёт по своей части до начала встречи.")
    doc.add_paragraph("Решения и ответственных запишем в конце, протокол разошлём в чат проекта.")
    doc.save(path)


def budget_source(path):
    doc = Document()
    doc.add_heading("Смета проекта", level=0)
    doc.add_paragraph("Версия для обсуждения. Суммы в рублях, без НДС.")
    pages = [
        ("Разработка", [("Клиент для рабочего стола", "1 200 000"), ("Просмотр документов", "340 000"),
                        ("Туннель и проверка сети", "410 000"), ("Уведомления", "150 000")]),
        ("Инфраструктура", [("Тестовые серверы", "96 000"), ("Сборка и проверки", "48 000"),
                            ("Резервные копии", "24 000")]),
        ("Итого и сроки", [("Разработка", "2 100 000"), ("Инфраструктура", "168 000"),
                           ("Резерв 10 %", "226 800"), ("Всего", "2 494 800")]),
    ]
    for number, (title, rows) in enumerate(pages):
        if number:
            doc.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
        doc.add_heading(f"{number + 1}. {title}", level=1)
        table = doc.add_table(rows=1, cols=2)
        table.style = "Table Grid"
        table.rows[0].cells[0].text = "Статья"
        table.rows[0].cells[1].text = "Сумма"
        for item, amount in rows:
            cells = table.add_row().cells
            cells[0].text = item
            cells[1].text = amount
        doc.add_paragraph(f"Страница {number + 1} из {len(pages)}.")
    doc.save(path)


def main():
    os.makedirs(ASSETS, exist_ok=True)
    meeting(os.path.join(ASSETS, "meeting.docx"))
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "budget.docx")
        budget_source(source)
        profile = "file://" + os.path.join(work, "profile")
        convert = ["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to"]
        subprocess.run(convert + ["pdf:writer_pdf_Export", "--outdir", work, source], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copyfile(os.path.join(work, "budget.pdf"), os.path.join(ASSETS, "budget.pdf"))
        locked = os.path.join(work, "locked")
        os.makedirs(locked)
        subprocess.run(convert + [LOCKED, "--outdir", locked, source], check=True, stdout=subprocess.DEVNULL)
        os.makedirs(FIXTURES, exist_ok=True)
        shutil.copyfile(os.path.join(locked, "budget.pdf"), os.path.join(FIXTURES, "locked.pdf"))
    for name in ("budget.pdf", "meeting.docx"):
        size = os.path.getsize(os.path.join(ASSETS, name))
        if not 0 < size <= 5_242_880:
            sys.exit(f"{name}: {size} bytes is outside the asset limit")
        print(name, size)


if __name__ == "__main__":
    main()
