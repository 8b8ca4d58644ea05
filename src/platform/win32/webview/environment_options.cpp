/*
 * Builds the COM object that WebView2 reads its environment options from. Its getters give fixed
 * answers, strings by way of co_copy, and its setters refuse with E_NOTIMPL, so after construction
 * the reference count is its only changing state. Unknown supplies that count and Options the
 * interface itself.
 */
#include "platform/win32/webview/environment_options.h"

#include <atomic>
#include <string>

#include "platform/win32/text.h"

namespace mh::win32 {

namespace {

// The copy comes from the COM task allocator because the caller frees it with CoTaskMemFree. The
// size includes the terminator, so empty text still allocates one wchar_t.
HRESULT co_copy(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  const auto bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

template <typename Self, typename... Interfaces>
class Unknown : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    // The count is kept in `left` because refs_ is gone once the object is deleted.
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 protected:
  virtual ~Unknown() = default;

 private:
  // Starts at one, the creator's own reference, so a new object needs no AddRef.
  std::atomic<ULONG> refs_{1};
};

class Options final : public Unknown<Options, ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return co_copy(L"", value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return co_copy(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_copy(MH_WEBVIEW2_TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }
};

}  // namespace

Com<ICoreWebView2EnvironmentOptions> make_environment_options() {
  return Com<ICoreWebView2EnvironmentOptions>(new Options);
}

}  // namespace mh::win32
