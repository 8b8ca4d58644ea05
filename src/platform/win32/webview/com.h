#pragma once
// The little COM the WebView2 backend needs: an owning interface pointer, event handlers made
// from callables, and task-memory strings the web view hands out.
#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <string>
#include <type_traits>
#include <utility>

namespace mh::win32 {

// Owns one reference.
template <typename T>
class Com {
 public:
  Com() = default;
  explicit Com(T* adopted) : p_(adopted) {}
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  // Takes `raw` with a reference of its own.
  static Com share(T* raw) {
    if (raw) raw->AddRef();
    return Com(raw);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    *this = Com();
    return &p_;
  }
  // The same object through another of its interfaces; empty when it has none.
  template <typename U>
  Com<U> query(REFIID iid) const {
    Com<U> other;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* p_ = nullptr;
};

// A string the web view allocated with CoTaskMemAlloc, as UTF-16 text; empty when the call failed.
template <typename Get>
std::wstring take_co_string(Get&& get) {
  LPWSTR raw = nullptr;
  std::wstring text;
  if (SUCCEEDED(get(&raw)) && raw) text = raw;
  if (raw) CoTaskMemFree(raw);
  return text;
}

namespace detail {
template <typename M>
struct InvokeOf;
template <typename I, typename... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE I::*)(Args...)> {
  template <typename F>
  class Handler final : public I {
   public:
    Handler(REFIID iid, F body) : iid_(iid), body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
      if (!object) return E_POINTER;
      if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
        *object = static_cast<I*>(this);
        AddRef();
        return S_OK;
      }
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG left = --refs_;
      if (left == 0) delete this;
      return left;
    }
    // No exception may cross back into the web view.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
      try {
        return body_(args...);
      } catch (...) {
        return E_FAIL;
      }
    }

   private:
    IID iid_;
    F body_;
    std::atomic<ULONG> refs_{1};
  };
};
}  // namespace detail

// A handler object of interface `I` (one Invoke method) that runs `body` with Invoke's arguments.
template <typename I, typename F>
Com<I> make_handler(REFIID iid, F body) {
  using Handler = typename detail::InvokeOf<decltype(&I::Invoke)>::template Handler<std::decay_t<F>>;
  return Com<I>(new Handler(iid, std::move(body)));
}

}  // namespace mh::win32
