//! Pinning threads to CPUs, so that each case runs on cores of its own and not wherever
//! the scheduler moves it on a shared machine. Linux only (through the C library that std
//! already links); elsewhere nothing is pinned.

/// The CPUs this process may run on, in order.
pub fn allowed() -> Vec<usize> {
    imp::allowed()
}

/// Pins the calling thread to `cpu`; `false` when that is not possible.
pub fn to(cpu: usize) -> bool {
    imp::pin(cpu)
}

#[cfg(target_os = "linux")]
mod imp {
    // `cpu_set_t` of glibc and musl: 1024 bits.
    const WORDS: usize = 16;

    extern "C" {
        fn sched_getaffinity(pid: i32, size: usize, mask: *mut u64) -> i32;
        fn sched_setaffinity(pid: i32, size: usize, mask: *const u64) -> i32;
    }

    pub fn allowed() -> Vec<usize> {
        let mut mask = [0u64; WORDS];
        // SAFETY: the mask is as large as the size given; pid 0 is the calling thread.
        let ok = unsafe { sched_getaffinity(0, std::mem::size_of_val(&mask), mask.as_mut_ptr()) };
        if ok != 0 {
            return Vec::new();
        }
        (0..WORDS * 64)
            .filter(|cpu| mask[cpu / 64] & (1 << (cpu % 64)) != 0)
            .collect()
    }

    pub fn pin(cpu: usize) -> bool {
        if cpu >= WORDS * 64 {
            return false;
        }
        let mut mask = [0u64; WORDS];
        mask[cpu / 64] |= 1 << (cpu % 64);
        // SAFETY: as above.
        unsafe { sched_setaffinity(0, std::mem::size_of_val(&mask), mask.as_ptr()) == 0 }
    }
}

#[cfg(not(target_os = "linux"))]
mod imp {
    pub fn allowed() -> Vec<usize> {
        Vec::new()
    }

    pub fn pin(_cpu: usize) -> bool {
        false
    }
}
