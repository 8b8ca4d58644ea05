// The few MSVC runtime helpers that the WebView2 SDK's static loader calls, under the names that
// cmake/webview2/prepare-loader.py gives them, so that mingw-w64 links the loader into the
// executable. Each does what the MSVC runtime's own does, in its plainest form.
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

extern "C" {

// Stack cookie of the loader's /GS checks, set once before any loader code runs.
std::uintptr_t mh_msvc_security_cookie = 0x00002B992DDFA232ull;

// A smashed stack must not return into the corrupted frame.
[[noreturn]] void mh_msvc_report_cookie_failure() {
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_unreachable();
}

// MSVC's compiler calls its cookie check between a function's result and its return, and counts
// on it to change no register but rcx (and the flags): the result in rax, rdx or xmm0 stays where
// it is. A compiled C++ body may use any scratch register (rax at -O0), so the check is written
// out: one compare, and on a match nothing else is touched. The failure path never returns, so
// it jumps on into a plain function (the stack is as at this routine's entry).
__attribute__((naked)) void mh_msvc_security_check_cookie(std::uintptr_t /*cookie in rcx*/) {
  __asm__(
      "cmpq mh_msvc_security_cookie(%rip), %rcx\n\t"
      "jne 1f\n\t"
      "ret\n"
      "1:\n\t"
      "jmp mh_msvc_report_cookie_failure");
}

// Control-flow guard: the loader calls indirect targets through this pointer with the target in
// rax, and every argument register still loaded for the target. Without guard checks in this
// image the dispatch is the jump itself, which touches nothing.
__attribute__((naked)) void mh_msvc_guard_dispatch_nop() { __asm__("jmp *%rax"); }
void (*mh_msvc_guard_dispatch_icall_fptr)() = mh_msvc_guard_dispatch_nop;

// Thread-safe statics. The loader reads a per-thread epoch (thread-local data in the image's TLS
// block, which it addresses itself) to skip the lock once a static is initialised; it stays at
// its lowest value here, so the loader always takes the lock below, which is correct, only not
// the fastest path. A guard is 0 before and -1 during initialisation, and after it the epoch
// counted from INT_MIN up, as the MSVC runtime counts.
__attribute__((section(".tls$MH"))) int mh_msvc_init_thread_epoch = INT_MIN;
}

namespace {
SRWLOCK g_statics_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_statics_changed = CONDITION_VARIABLE_INIT;
int g_statics_epoch = INT_MIN;

struct CookieSetter {
  CookieSetter() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    std::uintptr_t cookie = static_cast<std::uintptr_t>(counter.QuadPart) ^
                            (static_cast<std::uintptr_t>(now.dwHighDateTime) << 32) ^ now.dwLowDateTime ^
                            (static_cast<std::uintptr_t>(GetCurrentProcessId()) << 16) ^ GetCurrentThreadId() ^
                            reinterpret_cast<std::uintptr_t>(&counter);
    cookie &= 0x0000FFFFFFFFFFFFull;  // as the MSVC runtime keeps it: the top bytes stay zero
    if (cookie != 0) mh_msvc_security_cookie = cookie;
  }
} g_cookie_setter;
}  // namespace

extern "C" {

void mh_msvc_init_thread_header(int* guard) {
  AcquireSRWLockExclusive(&g_statics_lock);
  while (*guard == -1) SleepConditionVariableSRW(&g_statics_changed, &g_statics_lock, INFINITE, 0);
  if (*guard == 0) *guard = -1;  // this thread initialises it
  ReleaseSRWLockExclusive(&g_statics_lock);
}

void mh_msvc_init_thread_footer(int* guard) {
  AcquireSRWLockExclusive(&g_statics_lock);
  *guard = ++g_statics_epoch;
  ReleaseSRWLockExclusive(&g_statics_lock);
  WakeAllConditionVariable(&g_statics_changed);
}

void mh_msvc_init_thread_abort(int* guard) {
  AcquireSRWLockExclusive(&g_statics_lock);
  *guard = 0;
  ReleaseSRWLockExclusive(&g_statics_lock);
  WakeAllConditionVariable(&g_statics_changed);
}

void* mh_msvc_new_nothrow(std::size_t size, const void*) { return std::malloc(size ? size : 1); }

void* mh_msvc_new_array(std::size_t size) {
  // The throwing form: no exception can cross the loader's frames, so running out ends the process.
  void* block = std::malloc(size ? size : 1);
  if (!block) std::abort();
  return block;
}

void mh_msvc_delete(void* block) { std::free(block); }
void mh_msvc_delete_array(void* block) { std::free(block); }

extern const char mh_msvc_nothrow = 0;  // std::nothrow: an empty tag object
}
