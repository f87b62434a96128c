// Functions of a library opened with their first call rather than when ours loads. Each is
// defined as a stub that jumps through a slot of its own; a slot starts at a resolver stub
// that keeps the call's argument registers, calls the group's qx_<group>_resolve() (which opens
// the library and fills every slot of the group with QX_LAZY_FILL) and goes on to what the slot
// now holds, so the first call of any of them works as every later one. A function missing from
// a group's list fails the library's link, never a call.
//   #define FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   #define FOO_SLOT(name) QX_LAZY_SLOT(foo, name)
//   FOO_FUNCTIONS(FOO_SLOT)  ... and QX_LAZY_STUB the same way, then QX_LAZY_TRAMPOLINE(foo).
#pragma once

#define QX_LAZY_SLOT(group, name) extern "C" __attribute__((visibility("hidden"))) void* qx_##group##_slot_##name;

// The stub jumps through its slot; the slot's first target names the slot to the resolver in
// %r11, which no call uses for arguments.
#define QX_LAZY_STUB(group, name)                                                                  \
  asm(".pushsection .text\n"                                                                       \
      ".globl " #name "\n.hidden " #name "\n.type " #name ",@function\n" #name ":\n"               \
      "\tendbr64\n\tjmp *qx_" #group "_slot_" #name "(%rip)\n.size " #name ",.-" #name "\n"         \
      ".type qx_" #group "_lazy_" #name ",@function\nqx_" #group "_lazy_" #name ":\n"              \
      "\tendbr64\n\tlea qx_" #group "_slot_" #name "(%rip), %r11\n\tjmp qx_" #group "_lazy_common\n" \
      ".size qx_" #group "_lazy_" #name ",.-qx_" #group "_lazy_" #name "\n.popsection\n"            \
      ".pushsection .data\n.balign 8\n.globl qx_" #group "_slot_" #name "\n.hidden qx_" #group      \
      "_slot_" #name "\nqx_" #group "_slot_" #name ":\n\t.quad qx_" #group "_lazy_" #name            \
      "\n.popsection\n");

// Keeps every argument register (and %rax, the vector register count of a variadic call) across
// the resolver, with the stack 16-byte aligned for it, then jumps to what the slot now holds.
#define QX_LAZY_TRAMPOLINE(group)                                                                                   \
  asm(".pushsection .text\n"                                                                                        \
      ".type qx_" #group "_lazy_common,@function\n"                                                                 \
      "qx_" #group "_lazy_common:\n"                                                                                \
      "\tpush %rdi\n\tpush %rsi\n\tpush %rdx\n\tpush %rcx\n\tpush %r8\n\tpush %r9\n\tpush %rax\n\tpush %r11\n"      \
      "\tsub $136, %rsp\n"                                                                                          \
      "\tmovdqu %xmm0, 0(%rsp)\n\tmovdqu %xmm1, 16(%rsp)\n\tmovdqu %xmm2, 32(%rsp)\n\tmovdqu %xmm3, 48(%rsp)\n"    \
      "\tmovdqu %xmm4, 64(%rsp)\n\tmovdqu %xmm5, 80(%rsp)\n\tmovdqu %xmm6, 96(%rsp)\n\tmovdqu %xmm7, 112(%rsp)\n"  \
      "\tcall qx_" #group "_resolve\n"                                                                              \
      "\tmovdqu 0(%rsp), %xmm0\n\tmovdqu 16(%rsp), %xmm1\n\tmovdqu 32(%rsp), %xmm2\n\tmovdqu 48(%rsp), %xmm3\n"    \
      "\tmovdqu 64(%rsp), %xmm4\n\tmovdqu 80(%rsp), %xmm5\n\tmovdqu 96(%rsp), %xmm6\n\tmovdqu 112(%rsp), %xmm7\n"  \
      "\tadd $136, %rsp\n"                                                                                          \
      "\tpop %r11\n\tpop %rax\n\tpop %r9\n\tpop %r8\n\tpop %rcx\n\tpop %rdx\n\tpop %rsi\n\tpop %rdi\n"              \
      "\tjmp *(%r11)\n"                                                                                             \
      ".size qx_" #group "_lazy_common,.-qx_" #group "_lazy_common\n"                                               \
      ".popsection\n");

#define QX_LAZY_FILL(group, name, address) __atomic_store_n(&qx_##group##_slot_##name, (address), __ATOMIC_RELEASE);
