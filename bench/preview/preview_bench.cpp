// Preview benchmarks, run on demand:
//   cmake --build <dir> --target bench_preview && <dir>/bench/preview/bench_preview
// Each measurement is printed beside its baseline from the same run, with
// the ratio:
//   - the first page of a PDF as the preview shows it: renderPage over the
//     "dev.pellix.lab/pdf" channel to the Linux host's handler (its renderer
//     process, PNG) and the page decode at 2,200 pixels, against Qt PDF loading and
//     rendering the same page at the same size on the calling thread, and
//     against that plus the PNG round trip (what the wire format costs);
//   - the first shown sheet of a workbook of 100,000 cells in two sheets:
//     the reader worker's parse, the grid model and its first screen of
//     cells, against the same parse in this process.
#include "documents/office.h"
#include "documents/read_office.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "image_decode.h"
#include "linux/pdf_preview.h"
#include "render_page.h"
#include "workbook_model.h"

#include "builders.h"

#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using namespace pellix;

namespace {

// Runs a task to its end in a local event loop and gives its value.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error, QEventLoop* loop) {
  try {
    out->emplace(co_await std::move(task));
  } catch (...) {
    *error = std::current_exception();
  }
  loop->quit();
}

template <typename T>
T run(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> out;
  std::exception_ptr error;
  auto driver = drive(std::move(task), &out, &error, &loop);
  if (!out && !error) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return file.readAll();
}

// A text-heavy document of `pages` A4 pages.
QByteArray writtenPdf(int pages) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter p(&writer);
  for (int n = 1; n <= pages; ++n) {
    if (n > 1) writer.newPage();
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
    p.drawText(60, 80, QStringLiteral("Страница %1 из %2").arg(n).arg(pages));
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    for (int line = 0; line < 50; ++line)
      p.drawText(60, 120 + line * 13, QStringLiteral("Строка %1: смета, сроки и ответственные по проекту.").arg(line));
    p.drawRect(60, 790, 470, 20);
  }
  p.end();
  return out;
}

// Two sheets of 5,000 rows by 10 cells: texts from a table of 5,000 shared
// strings and numbers in turn. One sheet of 100,000 cells cannot be had: an
// XML part may hold at most 350,000 tags, and a cell takes four.
std::string sheetData(int sheet) {
  std::string data;
  data.reserve(2'000'000);
  for (int r = 1; r <= 5'000; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 10; ++c) {
      const std::string ref = std::string(1, char('A' + c)) + std::to_string(r);
      if (c % 2 == 0) {
        data += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((sheet * 7 + r * 10 + c) % 5000) + "</v></c>";
      } else {
        data += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 1.25 + c + sheet) + "</v></c>";
      }
    }
    data += "</row>";
  }
  return data;
}

QByteArray workbook100k() {
  std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (int i = 0; i < 5000; ++i) sst += "<si><t>Статья расходов " + std::to_string(i) + "</t></si>";
  sst += "</sst>";
  std::vector<test::ZipEntry> parts(3);
  parts[0].name = "xl/worksheets/sheet1.xml";
  parts[0].data = test::worksheetXml(sheetData(0));
  parts[1].name = "xl/worksheets/sheet2.xml";
  parts[1].data = test::worksheetXml(sheetData(1));
  parts[2].name = "xl/sharedStrings.xml";
  parts[2].data = sst;
  const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string bytes = test::xlsx(
      "<sheet name=\"Смета\" sheetId=\"1\" r:id=\"s1\"/><sheet name=\"Итоги\" sheetId=\"2\" r:id=\"s2\"/>",
      std::string("<Relationship Id=\"s1\" Type=\"") + kRel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
          "<Relationship Id=\"s2\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet2.xml\"/>" +
          "<Relationship Id=\"t\" Type=\"" + kRel + "sharedStrings\" Target=\"sharedStrings.xml\"/>",
      parts);
  return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

struct Fixtures {
  engine::MessageBus bus;
  std::unique_ptr<engine::MethodChannel> host =
      host::installPdfPreview(bus.host(), QStringLiteral(PELLIX_PDF_RENDERER));
  QByteArray budget = readFile(QStringLiteral(PELLIX_ASSETS "/budget.pdf"));
  QByteArray pages300 = writtenPdf(300);
  QByteArray workbook = workbook100k();
  ReaderSetup reader{QStringLiteral(PELLIX_READER)};
};
Fixtures* fx = nullptr;

const QByteArray& pdfOf(int which) { return which == 0 ? fx->budget : fx->pages300; }

// What the preview page does for the first page of a downloaded PDF.
QCoro::Task<QImage> firstPage(QByteArray bytes) {
  QCoro::Task<PageResult> render = renderPage(&fx->bus.app(), std::move(bytes), 0);
  PageResult page = co_await std::move(render);
  QCoro::Task<QImage> decode = screens::decodeImage(std::move(page.png), screens::kPdfPageSide);
  co_return co_await std::move(decode);
}

void BM_FirstPdfPage(benchmark::State& state) {
  for (auto _ : state) {
    QImage image = run(firstPage(pdfOf(int(state.range(0)))));
    if (image.height() != 1800) state.SkipWithError("unexpected page size");
    benchmark::DoNotOptimize(image.constBits());
  }
}

// Qt PDF on this thread: load, render at the host's size, no channel, no PNG.
void BM_QtPdfPageInProcess(benchmark::State& state) {
  for (auto _ : state) {
    QByteArray bytes = pdfOf(int(state.range(0)));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    const QSizeF size = doc.pagePointSize(0);
    const double scale = 1800.0 / std::max(size.width(), size.height());
    QImage image = doc.render(0, QSize(int(size.width() * scale), int(size.height() * scale)));
    if (image.isNull()) state.SkipWithError("Qt PDF rendered nothing");
    benchmark::DoNotOptimize(image.constBits());
  }
}

// The same with the PNG round trip that the channel's reply needs.
void BM_QtPdfPageWithPngInProcess(benchmark::State& state) {
  for (auto _ : state) {
    QByteArray bytes = pdfOf(int(state.range(0)));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    const QSizeF size = doc.pagePointSize(0);
    const double scale = 1800.0 / std::max(size.width(), size.height());
    QImage image = doc.render(0, QSize(int(size.width() * scale), int(size.height() * scale)));
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    QImage back = QImage::fromData(png, "PNG");
    if (back.isNull()) state.SkipWithError("PNG round trip failed");
    benchmark::DoNotOptimize(back.constBits());
  }
}

// What the preview page does for a downloaded workbook, up to its first
// screen of cells (a 900 x 640 window: 12 lines of the visible columns).
void BM_FirstSheetThroughTheWorker(benchmark::State& state) {
  for (auto _ : state) {
    Office office = run(readOffice(fx->workbook, FileKind::xlsx, std::make_shared<Transfer>(), fx->reader));
    screens::WorkbookModel model(std::move(office.sheets));
    const QVariantList span = model.visibleColumns(0, 900);
    qsizetype chars = 0;
    for (int line = 0; line < 12; ++line)
      for (int c = span[0].toInt(); c < span[1].toInt(); ++c) chars += model.cellText(line, c).size();
    if (model.rowCount() != 5'000 || chars == 0) state.SkipWithError("unexpected sheet");
    benchmark::DoNotOptimize(chars);
  }
}

void BM_ParseInProcess(benchmark::State& state) {
  const auto* data = reinterpret_cast<const uint8_t*>(fx->workbook.constData());
  for (auto _ : state) {
    Office office = Office::parse({data, size_t(fx->workbook.size())}, FileKind::xlsx);
    benchmark::DoNotOptimize(office.sheets.data());
  }
}

BENCHMARK(BM_FirstPdfPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtPdfPageInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QtPdfPageWithPngInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstSheetThroughTheWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration for the ratios at the end.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Fixtures fixtures;
  fx = &fixtures;
  std::printf("workbook: %lld bytes, 100,000 cells; 300-page PDF: %lld bytes\n",
              static_cast<long long>(fixtures.workbook.size()), static_cast<long long>(fixtures.pages300.size()));
  // The workbook must parse, or its numbers mean nothing.
  try {
    const auto* data = reinterpret_cast<const uint8_t*>(fixtures.workbook.constData());
    const Office office = Office::parse({data, size_t(fixtures.workbook.size())}, FileKind::xlsx);
    int cells = 0;
    for (const Sheet& sheet : office.sheets) cells += sheet.cellCount();
    if (cells != 100'000) throw FileIssue::invalid;
  } catch (FileIssue issue) {
    std::printf("the workbook does not parse: %s\n", toString(issue).c_str());
    return 1;
  }
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);

  auto ratio = [&](const char* label, const std::string& measured, const std::string& baseline) {
    const auto m = recorder.times.find(measured), b = recorder.times.find(baseline);
    if (m == recorder.times.end() || b == recorder.times.end()) return;
    std::printf("%-44s %8.2f ms  baseline %8.2f ms  ratio %.2fx\n", label, m->second, b->second, m->second / b->second);
  };
  std::printf("\n");
  ratio("first PDF page, demo budget.pdf (3 pages)", "BM_FirstPdfPage/0/real_time",
        "BM_QtPdfPageInProcess/0/real_time");
  ratio("first PDF page, 300 pages", "BM_FirstPdfPage/1/real_time", "BM_QtPdfPageInProcess/1/real_time");
  ratio("  the same against render + PNG round trip", "BM_FirstPdfPage/0/real_time",
        "BM_QtPdfPageWithPngInProcess/0/real_time");
  ratio("  300 pages against render + PNG round trip", "BM_FirstPdfPage/1/real_time",
        "BM_QtPdfPageWithPngInProcess/1/real_time");
  ratio("first sheet of 100,000 cells", "BM_FirstSheetThroughTheWorker/real_time", "BM_ParseInProcess/real_time");
  fx = nullptr;
  benchmark::Shutdown();
  return 0;
}
