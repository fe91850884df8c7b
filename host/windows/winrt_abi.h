// Windows Runtime interfaces that mingw-w64's headers lack, declared from
// their public interface definitions: the IID and the methods in vtable
// order. Only the methods we call need real signatures; the others keep
// their slots with placeholder types.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <winstring.h>

namespace pellix::winrt {

// A slot we never call; its arguments are left untyped.
#define PELLIX_UNUSED_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name(void*, void*) = 0

// ---- Windows.Foundation --------------------------------------------------

enum class AsyncStatus : int { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// The status side of an asynchronous operation. It is a separate interface, reached with
// QueryInterface as waitFor does, and its methods are not part of the vtables of IAsyncAction or
// IAsyncOperation.
struct IAsyncInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  // Two codes are involved: the return value says whether the call worked, and *code holds the
  // error of the operation itself.
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// An operation without a result value. In a vtable the three IUnknown and three IInspectable
// methods take slots 0 to 5, so put_Completed is slot 6 and GetResults slot 8.
struct IAsyncAction : IInspectable {
  PELLIX_UNUSED_SLOT(put_Completed);
  PELLIX_UNUSED_SLOT(get_Completed);
  virtual HRESULT STDMETHODCALLTYPE GetResults() = 0;
};

// IAsyncOperation<T>: the layout is the same for every T; its IID depends on
// T and is never needed here (the operation is waited on through IAsyncInfo).
template <typename T>
struct IAsyncOperation : IInspectable {
  PELLIX_UNUSED_SLOT(put_Completed);
  PELLIX_UNUSED_SLOT(get_Completed);
  // Meant to be called once the operation has completed. When T is an interface pointer, as with
  // IPdfDocument*, the caller receives a reference that it must release.
  virtual HRESULT STDMETHODCALLTYPE GetResults(T* result) = 0;
};

// Reached with QueryInterface on objects that support it. Close gives up the object's resources at
// once, without waiting for the last reference to be released.
struct IClosable : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Same unit and epoch as FILETIME. A Unix time in seconds converts as (seconds + 11644473600) *
// 10000000, so Unix time 0 is 116444736000000000.
struct DateTime {
  INT64 UniversalTime;  // 100 ns units since 1601-01-01 UTC
};

// Returned through a pointer by IPdfPage::get_Size, so the order and the FLOAT type of the fields
// must match the system's own structure.
struct Size {
  FLOAT Width;
  FLOAT Height;
};

// IReference<DateTime>, made by PropertyValue.CreateDateTime.
struct IReferenceDateTime : IInspectable {
  // Unboxes the value. The interface stands in for a nullable DateTime, which is why
  // put_ExpirationTime takes a pointer to it and not the structure.
  virtual HRESULT STDMETHODCALLTYPE get_Value(DateTime* value) = 0;
};

// Boxes plain values into objects. Fifteen placeholders follow the six inherited slots, which puts
// CreateDateTime at slot 21; dropping or adding one would make the call land in a different
// method.
struct IPropertyValueStatics : IInspectable {
  PELLIX_UNUSED_SLOT(CreateEmpty);
  PELLIX_UNUSED_SLOT(CreateUInt8);
  PELLIX_UNUSED_SLOT(CreateInt16);
  PELLIX_UNUSED_SLOT(CreateUInt16);
  PELLIX_UNUSED_SLOT(CreateInt32);
  PELLIX_UNUSED_SLOT(CreateUInt32);
  PELLIX_UNUSED_SLOT(CreateInt64);
  PELLIX_UNUSED_SLOT(CreateUInt64);
  PELLIX_UNUSED_SLOT(CreateSingle);
  PELLIX_UNUSED_SLOT(CreateDouble);
  PELLIX_UNUSED_SLOT(CreateChar16);
  PELLIX_UNUSED_SLOT(CreateBoolean);
  PELLIX_UNUSED_SLOT(CreateString);
  PELLIX_UNUSED_SLOT(CreateInspectable);
  PELLIX_UNUSED_SLOT(CreateGuid);
  // The DateTime is passed by value. The box comes back as IInspectable and has to be queried for
  // IReferenceDateTime before it can serve as an expiration time.
  virtual HRESULT STDMETHODCALLTYPE CreateDateTime(DateTime value, IInspectable** result) = 0;
};

// ---- Windows.Data.Xml.Dom -------------------------------------------------

struct IXmlDocument : IInspectable {};  // passed through only

// The loading side of an XML document object. The text is loaded through this interface, and the
// same object is then queried for IXmlDocument, which CreateToastNotification takes.
struct IXmlDocumentIO : IInspectable {
  // Text that isn't well-formed XML is reported as a failed HRESULT.
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  PELLIX_UNUSED_SLOT(LoadXmlWithSettings);
  PELLIX_UNUSED_SLOT(SaveToFileAsync);
};

// ---- Windows.UI.Notifications ---------------------------------------------

enum class NotificationSetting : int {
  // The one value that means toasts may be shown; each of the others names who or what turned them
  // off.
  Enabled = 0,
  DisabledForApplication = 1,
  DisabledForUser = 2,
  DisabledByGroupPolicy = 3,
  DisabledByManifest = 4,
};

// One toast. Its content is fixed when the factory creates it, so only the expiration time is set
// here; tag and group belong to IToastNotification2. The event slots are placeholders, so handlers
// can't be added through this declaration as it stands.
struct IToastNotification : IInspectable {
  PELLIX_UNUSED_SLOT(get_Content);
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IReferenceDateTime* value) = 0;
  PELLIX_UNUSED_SLOT(get_ExpirationTime);
  PELLIX_UNUSED_SLOT(add_Dismissed);
  PELLIX_UNUSED_SLOT(remove_Dismissed);
  PELLIX_UNUSED_SLOT(add_Activated);
  PELLIX_UNUSED_SLOT(remove_Activated);
  PELLIX_UNUSED_SLOT(add_Failed);
  PELLIX_UNUSED_SLOT(remove_Failed);
};

// A second interface of the same toast object, reached with QueryInterface. Tag and group together
// identify a toast: showing another with the same pair replaces the earlier one, and
// RemoveGroupedTagWithId finds it by that pair. Both are to be set before Show.
struct IToastNotification2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) = 0;
  PELLIX_UNUSED_SLOT(get_Tag);
  virtual HRESULT STDMETHODCALLTYPE put_Group(HSTRING value) = 0;
  PELLIX_UNUSED_SLOT(get_Group);
  PELLIX_UNUSED_SLOT(put_SuppressPopup);
  PELLIX_UNUSED_SLOT(get_SuppressPopup);
};

// The activation factory of the toast class. The toast needs its XML at creation, so it comes from
// here and not from plain activation.
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** result) = 0;
};

// Shows toasts for the one application id it was created with. get_Setting tells whether they are
// currently allowed, which the result of Show alone doesn't.
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
  PELLIX_UNUSED_SLOT(Hide);
  virtual HRESULT STDMETHODCALLTYPE get_Setting(NotificationSetting* value) = 0;
  PELLIX_UNUSED_SLOT(AddToSchedule);
  PELLIX_UNUSED_SLOT(RemoveFromSchedule);
  PELLIX_UNUSED_SLOT(GetScheduledToastNotifications);
};

// Removes toasts already delivered to the notification center. The methods with an application id
// are the ones declared fully, because the short forms depend on the identity of a packaged app.
// RemoveGroupedTagWithId is slot 8 and ClearWithId slot 12.
struct IToastNotificationHistory : IInspectable {
  PELLIX_UNUSED_SLOT(RemoveGroup);
  PELLIX_UNUSED_SLOT(RemoveGroupWithId);
  // All three arguments are HSTRINGs, so the compiler can't catch a swapped order: tag comes
  // first, then group, then application id.
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTagWithId(HSTRING tag, HSTRING group, HSTRING applicationId) = 0;
  PELLIX_UNUSED_SLOT(RemoveGroupedTag);
  PELLIX_UNUSED_SLOT(Remove);
  PELLIX_UNUSED_SLOT(Clear);
  virtual HRESULT STDMETHODCALLTYPE ClearWithId(HSTRING applicationId) = 0;
};

// The static side of the notification manager, obtained as an activation factory.
// CreateToastNotifierWithId names the application explicitly, as a desktop program without package
// identity has to.
struct IToastNotificationManagerStatics : IInspectable {
  PELLIX_UNUSED_SLOT(CreateToastNotifier);
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId, IToastNotifier** result) = 0;
  PELLIX_UNUSED_SLOT(GetTemplateContent);
};

// A later addition to the same factory, with its own IID. It has to be asked for separately,
// because its method isn't in the vtable of the first statics interface.
struct IToastNotificationManagerStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_History(IToastNotificationHistory** value) = 0;
};

// ---- Windows.Storage.Streams ----------------------------------------------

struct IInputStream : IInspectable {};
// Like IInputStream, this declares no methods: the stream is only handed to a writer or reader
// factory, and the bytes go through those objects.
struct IOutputStream : IInspectable {};

// A stream that can be read, written and positioned. Windows also gives such objects the input,
// output and closable interfaces, but WinRT doesn't put those into this vtable, so a pointer to
// this type can't be cast to them and must be queried.
struct IRandomAccessStream : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT64* value) = 0;
  PELLIX_UNUSED_SLOT(put_Size);
  // The returned stream starts at the given position and doesn't move the position of this one; 0
  // reads from the beginning.
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamAt(UINT64 position, IInputStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamAt(UINT64 position, IOutputStream** stream) = 0;
  PELLIX_UNUSED_SLOT(get_Position);
  virtual HRESULT STDMETHODCALLTYPE Seek(UINT64 position) = 0;
  PELLIX_UNUSED_SLOT(CloneStream);
  PELLIX_UNUSED_SLOT(get_CanRead);
  PELLIX_UNUSED_SLOT(get_CanWrite);
};

// Writes bytes into an output stream in two steps: WriteBytes collects them in the writer's
// buffer, and StoreAsync sends the buffer on. Without a completed StoreAsync the stream doesn't
// receive them. WriteBytes is slot 12, StoreAsync slot 29 and DetachStream slot 32.
struct IDataWriter : IInspectable {
  PELLIX_UNUSED_SLOT(get_UnstoredBufferLength);
  PELLIX_UNUSED_SLOT(get_UnicodeEncoding);
  PELLIX_UNUSED_SLOT(put_UnicodeEncoding);
  PELLIX_UNUSED_SLOT(get_ByteOrder);
  PELLIX_UNUSED_SLOT(put_ByteOrder);
  PELLIX_UNUSED_SLOT(WriteByte);
  // The buffer is input only, although the ABI type is not const, and must hold at least length
  // bytes.
  virtual HRESULT STDMETHODCALLTYPE WriteBytes(UINT32 length, BYTE* value) = 0;
  PELLIX_UNUSED_SLOT(WriteBuffer);
  PELLIX_UNUSED_SLOT(WriteBufferRange);
  PELLIX_UNUSED_SLOT(WriteBoolean);
  PELLIX_UNUSED_SLOT(WriteGuid);
  PELLIX_UNUSED_SLOT(WriteInt16);
  PELLIX_UNUSED_SLOT(WriteInt32);
  PELLIX_UNUSED_SLOT(WriteInt64);
  PELLIX_UNUSED_SLOT(WriteUInt16);
  PELLIX_UNUSED_SLOT(WriteUInt32);
  PELLIX_UNUSED_SLOT(WriteUInt64);
  PELLIX_UNUSED_SLOT(WriteSingle);
  PELLIX_UNUSED_SLOT(WriteDouble);
  PELLIX_UNUSED_SLOT(WriteDateTime);
  PELLIX_UNUSED_SLOT(WriteTimeSpan);
  PELLIX_UNUSED_SLOT(WriteString);
  PELLIX_UNUSED_SLOT(MeasureString);
  virtual HRESULT STDMETHODCALLTYPE StoreAsync(IAsyncOperation<UINT32>** operation) = 0;
  PELLIX_UNUSED_SLOT(FlushAsync);
  PELLIX_UNUSED_SLOT(DetachBuffer);
  // Separates the stream from the writer, so that releasing the writer doesn't close a stream that
  // is still needed. The caller gets a reference to release.
  virtual HRESULT STDMETHODCALLTYPE DetachStream(IOutputStream** stream) = 0;
};

struct IDataWriterFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateDataWriter(IOutputStream* stream, IDataWriter** writer) = 0;
};

// The mirror image of IDataWriter: LoadAsync brings bytes from the stream into the reader's
// buffer, and ReadBytes then takes them out. ReadBytes is slot 14 and LoadAsync slot 29.
struct IDataReader : IInspectable {
  PELLIX_UNUSED_SLOT(get_UnconsumedBufferLength);
  PELLIX_UNUSED_SLOT(get_UnicodeEncoding);
  PELLIX_UNUSED_SLOT(put_UnicodeEncoding);
  PELLIX_UNUSED_SLOT(get_ByteOrder);
  PELLIX_UNUSED_SLOT(put_ByteOrder);
  PELLIX_UNUSED_SLOT(get_InputStreamOptions);
  PELLIX_UNUSED_SLOT(put_InputStreamOptions);
  PELLIX_UNUSED_SLOT(ReadByte);
  // Fails if more bytes are asked for than have been loaded and not yet read.
  virtual HRESULT STDMETHODCALLTYPE ReadBytes(UINT32 length, BYTE* value) = 0;
  PELLIX_UNUSED_SLOT(ReadBuffer);
  PELLIX_UNUSED_SLOT(ReadBoolean);
  PELLIX_UNUSED_SLOT(ReadGuid);
  PELLIX_UNUSED_SLOT(ReadInt16);
  PELLIX_UNUSED_SLOT(ReadInt32);
  PELLIX_UNUSED_SLOT(ReadInt64);
  PELLIX_UNUSED_SLOT(ReadUInt16);
  PELLIX_UNUSED_SLOT(ReadUInt32);
  PELLIX_UNUSED_SLOT(ReadUInt64);
  PELLIX_UNUSED_SLOT(ReadSingle);
  PELLIX_UNUSED_SLOT(ReadDouble);
  PELLIX_UNUSED_SLOT(ReadString);
  PELLIX_UNUSED_SLOT(ReadDateTime);
  PELLIX_UNUSED_SLOT(ReadTimeSpan);
  // The result of the operation is the number of bytes loaded, which is below count when the
  // stream ends early; that number is the limit for ReadBytes.
  virtual HRESULT STDMETHODCALLTYPE LoadAsync(UINT32 count, IAsyncOperation<UINT32>** operation) = 0;
  PELLIX_UNUSED_SLOT(DetachBuffer);
  PELLIX_UNUSED_SLOT(DetachStream);
};

struct IDataReaderFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateDataReader(IInputStream* stream, IDataReader** reader) = 0;
};

// ---- Windows.Data.Pdf ------------------------------------------------------

struct IPdfPageRenderOptions : IInspectable {
  PELLIX_UNUSED_SLOT(get_SourceRect);
  PELLIX_UNUSED_SLOT(put_SourceRect);
  PELLIX_UNUSED_SLOT(get_DestinationWidth);
  // Width and height are in pixels of the rendered image.
  virtual HRESULT STDMETHODCALLTYPE put_DestinationWidth(UINT32 value) = 0;
  PELLIX_UNUSED_SLOT(get_DestinationHeight);
  virtual HRESULT STDMETHODCALLTYPE put_DestinationHeight(UINT32 value) = 0;
  PELLIX_UNUSED_SLOT(get_BackgroundColor);
  PELLIX_UNUSED_SLOT(put_BackgroundColor);
  PELLIX_UNUSED_SLOT(get_IsIgnoringHighContrast);
  PELLIX_UNUSED_SLOT(put_IsIgnoringHighContrast);
  PELLIX_UNUSED_SLOT(get_BitmapEncoderId);
  // The GUID is passed by value, which the void* pair of a placeholder could not express. It
  // selects the image format of the output.
  virtual HRESULT STDMETHODCALLTYPE put_BitmapEncoderId(GUID value) = 0;
};

// One page of a document. Rendering is asynchronous: the encoded image is in the output stream
// only after the returned action has completed.
struct IPdfPage : IInspectable {
  PELLIX_UNUSED_SLOT(RenderToStreamAsync);
  virtual HRESULT STDMETHODCALLTYPE RenderWithOptionsToStreamAsync(IRandomAccessStream* output,
                                                                   IPdfPageRenderOptions* options,
                                                                   IAsyncAction** action) = 0;
  PELLIX_UNUSED_SLOT(PreparePageAsync);
  PELLIX_UNUSED_SLOT(get_Index);
  virtual HRESULT STDMETHODCALLTYPE get_Size(Size* value) = 0;
  PELLIX_UNUSED_SLOT(get_Dimensions);
  PELLIX_UNUSED_SLOT(get_Rotation);
  PELLIX_UNUSED_SLOT(get_PreferredZoom);
};

struct IPdfDocument : IInspectable {
  // Pages count from 0, so a document of 3 pages has the indexes 0, 1 and 2.
  virtual HRESULT STDMETHODCALLTYPE GetPage(UINT32 index, IPdfPage** page) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PageCount(UINT32* value) = 0;
  PELLIX_UNUSED_SLOT(get_IsPasswordProtected);
};

// Entry point for PDF files. LoadFromStreamAsync gives an operation whose GetResults yields the
// document, and the document in turn gives its pages.
struct IPdfDocumentStatics : IInspectable {
  PELLIX_UNUSED_SLOT(LoadFromFileAsync);
  PELLIX_UNUSED_SLOT(LoadFromFileWithPasswordAsync);
  virtual HRESULT STDMETHODCALLTYPE LoadFromStreamAsync(IRandomAccessStream* input,
                                                        IAsyncOperation<IPdfDocument*>** operation) = 0;
  PELLIX_UNUSED_SLOT(LoadFromStreamWithPasswordAsync);
};

// ---- Toast activation (COM) ------------------------------------------------

struct NOTIFICATION_USER_INPUT_DATA {
  // Key is the id of an input field in the toast's XML, and Value is what the user entered or
  // selected there.
  LPCWSTR Key;
  LPCWSTR Value;
};

// Works the other way round from the interfaces above: the program implements it and Windows calls
// it when a toast is activated. It derives from IUnknown alone, so Activate is slot 3;
// IInspectable as the base would shift it to 6.
struct INotificationActivationCallback : IUnknown {
  // invokedArgs is the argument text from the toast's XML, and data has count entries. The strings
  // belong to the caller, so whatever is needed after the return must be copied.
  virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR appUserModelId, LPCWSTR invokedArgs,
                                             const NOTIFICATION_USER_INPUT_DATA* data, ULONG count) = 0;
};

#undef PELLIX_UNUSED_SLOT

}  // namespace pellix::winrt

// The IIDs, for __uuidof and ComPtr::As.
__CRT_UUID_DECL(pellix::winrt::IAsyncInfo, 0x00000036, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
__CRT_UUID_DECL(pellix::winrt::IAsyncAction, 0x5a648006, 0x843a, 0x4da9, 0x86, 0x5b, 0x9d, 0x26, 0xe5, 0xdf, 0xad, 0x7b)
__CRT_UUID_DECL(pellix::winrt::IClosable, 0x30d5a829, 0x7fa4, 0x4026, 0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e)
__CRT_UUID_DECL(pellix::winrt::IReferenceDateTime, 0x5541d8a7, 0x497c, 0x5aa4, 0x86, 0xfc, 0x77, 0x13, 0xad, 0xbf, 0x2a,
                0x2c)
__CRT_UUID_DECL(pellix::winrt::IPropertyValueStatics, 0x629bdbc8, 0xd932, 0x4ff4, 0x96, 0xb9, 0x8d, 0x96, 0xc5, 0xc1,
                0xe8, 0x58)
__CRT_UUID_DECL(pellix::winrt::IXmlDocument, 0xf7f3a506, 0x1e87, 0x42d6, 0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94)
__CRT_UUID_DECL(pellix::winrt::IXmlDocumentIO, 0x6cd0e74e, 0xee65, 0x4489, 0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6,
                0x37)
__CRT_UUID_DECL(pellix::winrt::IToastNotification, 0x997e2675, 0x059e, 0x4e60, 0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b,
                0x80)
__CRT_UUID_DECL(pellix::winrt::IToastNotification2, 0x9dfb9fd1, 0x143a, 0x490e, 0x90, 0xbf, 0xb9, 0xfb, 0xa7, 0x13,
                0x2d, 0xe7)
__CRT_UUID_DECL(pellix::winrt::IToastNotificationFactory, 0x04124b20, 0x82c6, 0x4229, 0xb1, 0x09, 0xfd, 0x9e, 0xd4,
                0x66, 0x2b, 0x53)
__CRT_UUID_DECL(pellix::winrt::IToastNotifier, 0x75927b93, 0x03f3, 0x41ec, 0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38,
                0xe7)
__CRT_UUID_DECL(pellix::winrt::IToastNotificationHistory, 0x5caddc63, 0x01d3, 0x4c97, 0x98, 0x6f, 0x05, 0x33, 0x48,
                0x3f, 0xee, 0x14)
__CRT_UUID_DECL(pellix::winrt::IToastNotificationManagerStatics, 0x50ac103f, 0xd235, 0x4598, 0xbb, 0xef, 0x98, 0xfe,
                0x4d, 0x1a, 0x3a, 0xd4)
__CRT_UUID_DECL(pellix::winrt::IToastNotificationManagerStatics2, 0x7ab93c52, 0x0e48, 0x4750, 0xba, 0x9d, 0x1a, 0x41,
                0x13, 0x98, 0x18, 0x47)
__CRT_UUID_DECL(pellix::winrt::IInputStream, 0x905a0fe2, 0xbc53, 0x11df, 0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda)
__CRT_UUID_DECL(pellix::winrt::IOutputStream, 0x905a0fe6, 0xbc53, 0x11df, 0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86,
                0xda)
__CRT_UUID_DECL(pellix::winrt::IRandomAccessStream, 0x905a0fe1, 0xbc53, 0x11df, 0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6,
                0x86, 0xda)
__CRT_UUID_DECL(pellix::winrt::IDataWriter, 0x64b89265, 0xd341, 0x4922, 0xb3, 0x8a, 0xdd, 0x4a, 0xf8, 0x80, 0x8c, 0x4e)
__CRT_UUID_DECL(pellix::winrt::IDataWriterFactory, 0x338c67c2, 0x8b84, 0x4c2b, 0x9c, 0x50, 0x7b, 0x87, 0x67, 0x84, 0x7a,
                0x1f)
__CRT_UUID_DECL(pellix::winrt::IDataReader, 0xe2b50029, 0xb4c1, 0x4314, 0xa4, 0xb8, 0xfb, 0x81, 0x3a, 0x2f, 0x27, 0x5e)
__CRT_UUID_DECL(pellix::winrt::IDataReaderFactory, 0xd7527847, 0x57da, 0x4e15, 0x91, 0x4c, 0x06, 0x80, 0x66, 0x99, 0xa0,
                0x98)
__CRT_UUID_DECL(pellix::winrt::IPdfPageRenderOptions, 0x3c98056f, 0xb7cf, 0x4c29, 0x9a, 0x04, 0x52, 0xd9, 0x02, 0x67,
                0xf4, 0x25)
__CRT_UUID_DECL(pellix::winrt::IPdfPage, 0x9db4b0c8, 0x5320, 0x4cfc, 0xad, 0x76, 0x49, 0x3f, 0xda, 0xd0, 0xe5, 0x94)
__CRT_UUID_DECL(pellix::winrt::IPdfDocument, 0xac7ebedd, 0x80fa, 0x4089, 0x84, 0x6e, 0x81, 0xb7, 0x7f, 0xf5, 0xa8, 0x6c)
__CRT_UUID_DECL(pellix::winrt::IPdfDocumentStatics, 0x433a0b5f, 0xc007, 0x4788, 0x90, 0xf2, 0x08, 0x14, 0x3d, 0x92,
                0x25, 0x99)
__CRT_UUID_DECL(pellix::winrt::INotificationActivationCallback, 0x53e31837, 0x6600, 0x4a81, 0x93, 0x95, 0x75, 0xcf,
                0xfe, 0x74, 0x6f, 0x94)
