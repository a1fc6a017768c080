//! The per-thread overrides that installed recorders set (the maximum level, the `log`
//! flag). Each installed recorder has its own, starting from what was in force when it was
//! installed; the thread has those of the most recently installed recorder still alive,
//! whatever order recorders drop in, and what it had before the first once none is left.

use crate::engine::max_level;
use crate::Level;
use std::cell::RefCell;

#[derive(Clone, Copy)]
pub(crate) struct Overrides {
    pub(crate) max_level: Option<Option<Level>>,
    pub(crate) log_compat: Option<bool>,
}

const NONE: Overrides = Overrides {
    max_level: None,
    log_compat: None,
};

struct Installed {
    // What the thread had before its first recorder.
    base: Overrides,
    // The live recorders' overrides, by key, in the order they were installed.
    entries: Vec<(u64, Overrides)>,
    next_key: u64,
}

thread_local! {
    static INSTALLED: RefCell<Installed> = const {
        RefCell::new(Installed { base: NONE, entries: Vec::new(), next_key: 0 })
    };
}

fn in_force() -> Overrides {
    let max_level = max_level::swap_thread_max_level(None);
    max_level::swap_thread_max_level(max_level);
    let log_compat = max_level::swap_thread_log_compat(None);
    max_level::swap_thread_log_compat(log_compat);
    Overrides {
        max_level,
        log_compat,
    }
}

fn apply(overrides: Overrides) {
    max_level::swap_thread_max_level(overrides.max_level);
    max_level::swap_thread_log_compat(overrides.log_compat);
}

/// A recorder is installed: its overrides start as those in force. Returns its key
/// (`None` once the thread's locals are gone: it then sets nothing).
pub(crate) fn push() -> Option<u64> {
    let now = in_force();
    INSTALLED
        .try_with(|installed| {
            let mut installed = installed.borrow_mut();
            if installed.entries.is_empty() {
                installed.base = now;
            }
            let key = installed.next_key;
            installed.next_key += 1;
            installed.entries.push((key, now));
            key
        })
        .ok()
}

/// Changes the overrides of the recorder `key`; they are in force at once if it is the
/// most recent one.
pub(crate) fn change(key: u64, f: impl FnOnce(&mut Overrides)) {
    let top = INSTALLED.try_with(|installed| {
        let mut installed = installed.borrow_mut();
        let last = installed.entries.len().checked_sub(1);
        let at = installed.entries.iter().position(|(k, _)| *k == key)?;
        f(&mut installed.entries[at].1);
        Some((Some(at) == last).then(|| installed.entries[at].1))
    });
    if let Ok(Some(Some(overrides))) = top {
        apply(overrides);
    }
}

/// The recorder `key` is gone: the most recent one left is in force, or what the thread
/// had before the first.
pub(crate) fn remove(key: u64) {
    let now = INSTALLED.try_with(|installed| {
        let mut installed = installed.borrow_mut();
        let at = installed.entries.iter().position(|(k, _)| *k == key)?;
        installed.entries.remove(at);
        Some(installed.entries.last().map_or(installed.base, |(_, o)| *o))
    });
    if let Ok(Some(overrides)) = now {
        apply(overrides);
    }
}
