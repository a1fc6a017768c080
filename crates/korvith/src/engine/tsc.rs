//! The CPU's time-stamp counter on x86_64: whether it can serve as the clock, and reading
//! it in order with the memory operations before it.

#[cfg(target_arch = "x86_64")]
mod imp {
    use std::arch::x86_64::{__cpuid, _mm_lfence, _rdtsc};

    /// Whether the counter ticks at one rate in every power state and on every core
    /// (CPUID's invariant TSC bit, which stands for constant and non-stop), and, on
    /// Linux, the kernel chose it as its own clock source: the kernel checks that the
    /// cores' counters agree, and keeps another source when they do not or when a
    /// hypervisor gives no such promise.
    pub(crate) fn usable() -> bool {
        // SAFETY: CPUID exists on every x86_64 CPU; leaves above the reported maximum
        // are not asked for. (Newer compilers call `__cpuid` safe; 1.63 does not.)
        #[allow(unused_unsafe)]
        let invariant = unsafe {
            let has_tsc = __cpuid(1).edx & (1 << 4) != 0;
            let max_extended = __cpuid(0x8000_0000).eax;
            has_tsc && max_extended >= 0x8000_0007 && __cpuid(0x8000_0007).edx & (1 << 8) != 0
        };
        invariant && kernel_agrees()
    }

    #[cfg(target_os = "linux")]
    fn kernel_agrees() -> bool {
        let path = "/sys/devices/system/clocksource/clocksource0/current_clocksource";
        match std::fs::read_to_string(path) {
            Ok(source) => source.trim() == "tsc",
            // No sysfs (a container that hides it): the CPU's word and the calibration
            // decide.
            Err(_) => true,
        }
    }

    #[cfg(not(target_os = "linux"))]
    fn kernel_agrees() -> bool {
        true
    }

    /// The counter, read after every earlier load has completed: a reading that follows
    /// an acquire load (of a value another thread published after its own reading) is
    /// never taken before that load, so it is never the smaller one. The same fence the
    /// kernel puts before its own reads.
    #[inline(always)]
    pub(crate) fn read() -> u64 {
        // SAFETY: `usable` has checked that the CPU has the counter; LFENCE is part of
        // SSE2, which every x86_64 CPU has.
        unsafe {
            _mm_lfence();
            _rdtsc()
        }
    }
}

#[cfg(not(target_arch = "x86_64"))]
mod imp {
    /// Other architectures use the OS clock.
    pub(crate) fn usable() -> bool {
        false
    }

    #[inline(always)]
    pub(crate) fn read() -> u64 {
        0
    }
}

pub(crate) use imp::{read, usable};
