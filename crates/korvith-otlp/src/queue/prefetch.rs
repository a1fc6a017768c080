//! Asking for a cache line in the state a write needs before the write comes. A thread's
//! batch is memory the export thread read last (a sent batch comes back to be filled
//! again), so the first write to each of its lines waits for the other core to give the
//! line up; asked for a few spans ahead, that wait overlaps the thread's own work.

#[cfg(target_arch = "x86_64")]
mod imp {
    use std::sync::atomic::{AtomicU8, Ordering};

    const UNKNOWN: u8 = 0;
    const YES: u8 = 1;
    const NO: u8 = 2;

    static PREFETCHW: AtomicU8 = AtomicU8::new(UNKNOWN);

    /// Whether the CPU says it has PREFETCHW (CPUID 8000_0001h, ECX bit 8); only then is
    /// the instruction used.
    fn detect() -> bool {
        // SAFETY: CPUID exists on every x86_64 CPU; the extended leaf is asked for only
        // when the CPU reports it. (Newer compilers call `__cpuid` safe; 1.63 does not.)
        #[allow(unused_unsafe)]
        unsafe {
            use std::arch::x86_64::__cpuid;
            __cpuid(0x8000_0000).eax >= 0x8000_0001 && __cpuid(0x8000_0001).ecx & (1 << 8) != 0
        }
    }

    #[inline]
    pub(crate) fn for_write(at: *const u8) {
        match PREFETCHW.load(Ordering::Relaxed) {
            // SAFETY: a prefetch is a hint: it reads nothing the program sees and never
            // faults, whatever the address.
            YES => unsafe {
                std::arch::asm!(
                    "prefetchw [{}]",
                    in(reg) at,
                    options(nostack, preserves_flags, readonly)
                );
            },
            UNKNOWN => {
                let has = if detect() { YES } else { NO };
                PREFETCHW.store(has, Ordering::Relaxed);
            }
            _ => {}
        }
    }
}

#[cfg(not(target_arch = "x86_64"))]
mod imp {
    #[inline]
    pub(crate) fn for_write(_at: *const u8) {}
}

/// Asks for the lines `ahead` bytes past what `buf` holds, where they are within its room.
#[inline]
pub(crate) fn room_ahead(buf: &[u8], capacity: usize, ahead: &[usize]) {
    for &n in ahead {
        if buf.len() + n < capacity {
            imp::for_write(buf.as_ptr().wrapping_add(buf.len() + n));
        }
    }
}
