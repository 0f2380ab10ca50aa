#include "measured_call.h"

// int TarselPushAndCall(const void* function, int count,
//                       const std::uint32_t* arguments, std::uint32_t* result)
// A caller-cleanup (cdecl) routine. It keeps the stack pointer from before
// the pushes in esi, which both conventions preserve, so the difference to
// the stack pointer after the call is what the callee failed to remove.
asm(R"(
    .text
    .globl _TarselPushAndCall
    .def _TarselPushAndCall; .scl 2; .type 32; .endef
_TarselPushAndCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %ecx
    movl 16(%ebp), %edx
    movl %esp, %esi
1:
    testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:
    call *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %esi, %eax
    subl %esp, %eax
    movl %esi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

extern "C" int TarselPushAndCall(const void* function, int count, const std::uint32_t* arguments,
                                 std::uint32_t* result);

namespace tarsel::wine {

MeasuredCall CallMeasured(const void* function, const std::vector<std::uint32_t>& arguments) {
  MeasuredCall call{};
  call.stackLeft = TarselPushAndCall(function, static_cast<int>(arguments.size()), arguments.data(),
                                     &call.result);
  return call;
}

}  // namespace tarsel::wine
