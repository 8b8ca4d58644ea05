// The runtime helpers the SDK's static loader calls, as its MSVC-built code expects them. This
// program links them compiled without optimisation (tests/windows/CMakeLists.txt), where a
// compiled C++ body would use scratch registers the loader's code still counts on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

extern "C" {
extern std::uintptr_t mh_msvc_security_cookie;
void mh_msvc_security_check_cookie(std::uintptr_t cookie);

// What the registers a caller of the cookie check keeps its results in (all it may change is
// rcx and the flags) hold after the check: rax, rdx, r8 to r11, then the low halves of xmm0 to
// xmm5, each loaded with 0x0101010101010101 times its place (1 to 12) before the call.
struct KeptRegisters {
  std::uint64_t value[12];
};
void mh_test_call_cookie_check(std::uintptr_t cookie, KeptRegisters* out);
}

__asm__(
    ".globl mh_test_call_cookie_check\n"
    "mh_test_call_cookie_check:\n\t"
    "pushq %rbx\n\t"
    "movq %rdx, %rbx\n\t"
    "subq $32, %rsp\n\t"  // the callee's shadow space; the stack stays aligned for the call
    "movabsq $0x0707070707070707, %rax\n\tmovq %rax, %xmm0\n\t"
    "movabsq $0x0808080808080808, %rax\n\tmovq %rax, %xmm1\n\t"
    "movabsq $0x0909090909090909, %rax\n\tmovq %rax, %xmm2\n\t"
    "movabsq $0x0a0a0a0a0a0a0a0a, %rax\n\tmovq %rax, %xmm3\n\t"
    "movabsq $0x0b0b0b0b0b0b0b0b, %rax\n\tmovq %rax, %xmm4\n\t"
    "movabsq $0x0c0c0c0c0c0c0c0c, %rax\n\tmovq %rax, %xmm5\n\t"
    "movabsq $0x0101010101010101, %rax\n\t"
    "movabsq $0x0202020202020202, %rdx\n\t"
    "movabsq $0x0303030303030303, %r8\n\t"
    "movabsq $0x0404040404040404, %r9\n\t"
    "movabsq $0x0505050505050505, %r10\n\t"
    "movabsq $0x0606060606060606, %r11\n\t"
    "call mh_msvc_security_check_cookie\n\t"
    "movq %rax, 0(%rbx)\n\tmovq %rdx, 8(%rbx)\n\tmovq %r8, 16(%rbx)\n\t"
    "movq %r9, 24(%rbx)\n\tmovq %r10, 32(%rbx)\n\tmovq %r11, 40(%rbx)\n\t"
    "movq %xmm0, 48(%rbx)\n\tmovq %xmm1, 56(%rbx)\n\tmovq %xmm2, 64(%rbx)\n\t"
    "movq %xmm3, 72(%rbx)\n\tmovq %xmm4, 80(%rbx)\n\tmovq %xmm5, 88(%rbx)\n\t"
    "addq $32, %rsp\n\t"
    "popq %rbx\n\t"
    "ret\n");

namespace {

TEST(MsvcRuntime, TheCookieCheckKeepsEveryRegisterButRcx) {
  // Fails when a passed check changes a register the loader's code reads after it (a function's
  // result in rax, say), which MSVC's own check never does.
  KeptRegisters kept{};
  mh_test_call_cookie_check(mh_msvc_security_cookie, &kept);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(kept.value[i], 0x0101010101010101ull * (i + 1)) << "register " << i;
}

TEST(MsvcRuntime, AWrongCookieEndsTheProcess) {
  // Fails when a smashed stack's check returns into the frame it protects.
  EXPECT_EXIT(mh_msvc_security_check_cookie(~mh_msvc_security_cookie),
              ::testing::ExitedWithCode(STATUS_STACK_BUFFER_OVERRUN), "");
}

}  // namespace
