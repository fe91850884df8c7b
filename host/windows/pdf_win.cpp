// A render job: checked and copied on the UI thread, loaded and rendered on
// a system thread-pool thread (each wait blocks that pool thread), answered
// back on the UI thread through a message-only window. When that window is
// gone (shutting down) the reply is dropped.
#include "channels_win.h"

#include "core/names.h"
#include "core/pdf.h"
#include "winrt_util.h"

#include <wincodec.h>

namespace pellix::host::win {

using namespace pellix::winrt;

namespace {

constexpr UINT PdfReplyMessage = WM_APP + 60;
HWND replyWindow = nullptr;

struct RenderJob {
  PdfRequest request;
  std::shared_ptr<engine::MethodResult> result;
  PdfOutcome outcome;
  HWND ui = nullptr;
};

void RenderPdfPage(RenderJob& job) {
  PdfOutcome& out = job.outcome;
  out = PdfOutcome{};

  ComPtr<IRandomAccessStream> stream;
  ComPtr<IOutputStream> output;
  ComPtr<IDataWriterFactory> writerFactory;
  ComPtr<IDataWriter> writer;
  if (FAILED(activateInstance(L"Windows.Storage.Streams.InMemoryRandomAccessStream", stream)) ||
      FAILED(stream->GetOutputStreamAt(0, output.GetAddressOf())) ||
      FAILED(activationFactory(L"Windows.Storage.Streams.DataWriter", writerFactory)) ||
      FAILED(writerFactory->CreateDataWriter(output.Get(), writer.GetAddressOf())))
    return;
  if (FAILED(writer->WriteBytes(static_cast<UINT32>(job.request.bytes.size()), job.request.bytes.data()))) return;
  ComPtr<IAsyncOperation<UINT32>> store;
  if (FAILED(writer->StoreAsync(store.GetAddressOf())) || FAILED(waitFor(store.Get()))) return;
  ComPtr<IOutputStream> detached;
  if (FAILED(writer->DetachStream(detached.GetAddressOf()))) return;

  ComPtr<IPdfDocumentStatics> statics;
  ComPtr<IAsyncOperation<IPdfDocument*>> loading;
  ComPtr<IPdfDocument> document;
  if (FAILED(stream->Seek(0)) || FAILED(activationFactory(L"Windows.Data.Pdf.PdfDocument", statics)) ||
      FAILED(statics->LoadFromStreamAsync(stream.Get(), loading.GetAddressOf())))
    return;
  // A password-protected document fails to load with ERROR_WRONG_PASSWORD.
  const HRESULT loaded = waitFor(loading.Get());
  if (loaded == HRESULT_FROM_WIN32(ERROR_WRONG_PASSWORD)) {
    out.code = "encrypted";
    return;
  }
  if (FAILED(loaded) || FAILED(loading->GetResults(document.GetAddressOf())) || !document) return;

  UINT32 count = 0;
  if (FAILED(document->get_PageCount(&count))) return;
  if (count > static_cast<UINT32>(kMaxPdfPages)) {
    out.code = "complex";
    return;
  }
  if (job.request.index < 0 || static_cast<UINT32>(job.request.index) >= count) return;

  ComPtr<IPdfPage> page;
  if (FAILED(document->GetPage(static_cast<UINT32>(job.request.index), page.GetAddressOf()))) return;
  pellix::winrt::Size size{};
  std::optional<ImageSize> image;
  if (SUCCEEDED(page->get_Size(&size))) image = pdfImageSize(size.Width, size.Height);
  if (image) {
    ComPtr<IPdfPageRenderOptions> options;
    ComPtr<IRandomAccessStream> png;
    ComPtr<IAsyncAction> rendering;
    UINT64 pngSize = 0;
    if (SUCCEEDED(activateInstance(L"Windows.Data.Pdf.PdfPageRenderOptions", options)) &&
        SUCCEEDED(options->put_DestinationWidth(image->width)) &&
        SUCCEEDED(options->put_DestinationHeight(image->height)) &&
        SUCCEEDED(options->put_BitmapEncoderId(CLSID_WICPngEncoder)) &&
        SUCCEEDED(activateInstance(L"Windows.Storage.Streams.InMemoryRandomAccessStream", png)) &&
        SUCCEEDED(page->RenderWithOptionsToStreamAsync(png.Get(), options.Get(), rendering.GetAddressOf())) &&
        SUCCEEDED(waitFor(rendering.Get())) && SUCCEEDED(rendering->GetResults()) &&
        SUCCEEDED(png->get_Size(&pngSize)) && pngSize >= 1 && pngSize <= kMaxPngBytes) {
      ComPtr<IInputStream> input;
      ComPtr<IDataReaderFactory> readerFactory;
      ComPtr<IDataReader> reader;
      ComPtr<IAsyncOperation<UINT32>> load;
      UINT32 loaded = 0;
      if (SUCCEEDED(png->GetInputStreamAt(0, input.GetAddressOf())) &&
          SUCCEEDED(activationFactory(L"Windows.Storage.Streams.DataReader", readerFactory)) &&
          SUCCEEDED(readerFactory->CreateDataReader(input.Get(), reader.GetAddressOf())) &&
          SUCCEEDED(reader->LoadAsync(static_cast<UINT32>(pngSize), load.GetAddressOf())) &&
          SUCCEEDED(waitFor(load.Get())) && SUCCEEDED(load->GetResults(&loaded)) && loaded == pngSize) {
        engine::Bytes bytes(static_cast<size_t>(pngSize));
        if (SUCCEEDED(reader->ReadBytes(loaded, bytes.data()))) {
          out.png = std::move(bytes);
          out.count = static_cast<std::int32_t>(count);
        }
      }
    }
  }
  ComPtr<IClosable> closable;
  if (SUCCEEDED(page.As(&closable))) closable->Close();
}

void CALLBACK RunJob(PTP_CALLBACK_INSTANCE, void* context) {
  auto* job = static_cast<RenderJob*>(context);
  bool ro = SUCCEEDED(RoInitialize(RO_INIT_MULTITHREADED));
  RenderPdfPage(*job);
  // Any platform failure leaves no image; the code stays what it was.
  if (job->outcome.code != "complex" && !job->outcome.png) job->outcome.code = "pdf";
  job->request.bytes.clear();
  if (ro) RoUninitialize();
  if (!PostMessageW(job->ui, PdfReplyMessage, 0, reinterpret_cast<LPARAM>(job))) {
    // The UI is gone: drop the reply (the result must not be touched here).
    new std::shared_ptr<engine::MethodResult>(std::move(job->result));
    delete job;
  }
}

LRESULT CALLBACK ReplyProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == PdfReplyMessage) {
    auto* job = reinterpret_cast<RenderJob*>(lparam);
    answerPdf(*job->result, std::move(job->outcome));
    delete job;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void RenderPdfPageAsync(PdfRequest request, std::shared_ptr<engine::MethodResult> result) {
  auto* job = new RenderJob{std::move(request), std::move(result), {}, replyWindow};
  if (!TrySubmitThreadpoolCallback(RunJob, job, nullptr)) {
    answerPdf(*job->result, PdfOutcome{});
    delete job;
  }
}

}  // namespace

void InstallPdfPreview(ChannelMessenger& messenger) {
  if (!replyWindow) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ReplyProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PellixPdfReplies";
    RegisterClassW(&wc);
    replyWindow =
        CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  messenger.setMethodCallHandler(std::string(kPdfChannel),
                                 [](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> result) {
                                   if (std::optional<PdfRequest> request = acceptPdfCall(call, *result))
                                     RenderPdfPageAsync(std::move(*request), std::move(result));
                                 });
}

}  // namespace pellix::host::win
