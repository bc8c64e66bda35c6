# The common way from a stub of the lazy library layer into the resolver.
# A stub's first call arrives here with the symbol's number pushed on top of
# the caller's return address. Every register that may carry an argument is
# kept: %rdi %rsi %rdx %rcx %r8 %r9, %rax (whose low byte tells a variadic
# function how many vector registers carry arguments) and %xmm0-%xmm7; the
# stack arguments stay where they are. Then it jumps to the function the
# resolver returns, as if the caller had called it directly.
	.section .note.GNU-stack,"",@progbits
	.text
	.globl qm_lazy_trampoline
	.hidden qm_lazy_trampoline
	.type qm_lazy_trampoline, @function
	.p2align 4
qm_lazy_trampoline:
	# On entry %rsp is 16-byte aligned (the call pushed 8, the stub 8 more).
	pushq %rax
	pushq %rdi
	pushq %rsi
	pushq %rdx
	pushq %rcx
	pushq %r8
	pushq %r9
	# 7 pushes and 136 bytes: aligned again for the call below.
	subq $136, %rsp
	movdqa %xmm0, 0(%rsp)
	movdqa %xmm1, 16(%rsp)
	movdqa %xmm2, 32(%rsp)
	movdqa %xmm3, 48(%rsp)
	movdqa %xmm4, 64(%rsp)
	movdqa %xmm5, 80(%rsp)
	movdqa %xmm6, 96(%rsp)
	movdqa %xmm7, 112(%rsp)
	movq 192(%rsp), %rdi
	call qm_lazy_resolve
	movq %rax, %r11
	movdqa 0(%rsp), %xmm0
	movdqa 16(%rsp), %xmm1
	movdqa 32(%rsp), %xmm2
	movdqa 48(%rsp), %xmm3
	movdqa 64(%rsp), %xmm4
	movdqa 80(%rsp), %xmm5
	movdqa 96(%rsp), %xmm6
	movdqa 112(%rsp), %xmm7
	addq $136, %rsp
	popq %r9
	popq %r8
	popq %rcx
	popq %rdx
	popq %rsi
	popq %rdi
	popq %rax
	addq $8, %rsp
	jmp *%r11
	.size qm_lazy_trampoline, .-qm_lazy_trampoline
