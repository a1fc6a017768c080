//! Collectors installed on one thread with `set_default`: whatever order their guards drop
//! in, the thread's collector is the one of the most recently installed guard still alive.

use korvith::recorder::Recorder;
use korvith::{level_enabled, DefaultGuard, Level};

#[korvith::instrument]
fn work(n: u32) -> u32 {
    n + 1
}

/// Which of `recorders` received the one span `work` made, checking that no other did.
fn receiver(recorders: &[Recorder], seen: &mut [usize]) -> Option<usize> {
    work(1);
    let mut got = None;
    for (i, rec) in recorders.iter().enumerate() {
        let spans = rec.spans().len();
        if spans > seen[i] {
            assert_eq!(spans, seen[i] + 1, "one span per call");
            assert!(got.is_none(), "two collectors received the span");
            seen[i] = spans;
            got = Some(i);
        }
    }
    got
}

#[test]
fn the_most_recent_live_guard_wins_whatever_the_drop_order() {
    // Every order of dropping three guards.
    let orders: [[usize; 3]; 6] = [
        [0, 1, 2],
        [0, 2, 1],
        [1, 0, 2],
        [1, 2, 0],
        [2, 0, 1],
        [2, 1, 0],
    ];
    for order in orders {
        let recorders: Vec<Recorder> = (0..4).map(|_| Recorder::new()).collect();
        let mut seen = vec![0; recorders.len()];
        let mut guards: Vec<Option<DefaultGuard>> = (0..3)
            .map(|i| Some(korvith::set_default(recorders[i].collector())))
            .collect();
        assert_eq!(receiver(&recorders, &mut seen), Some(2), "{order:?}");
        for (dropped, &g) in order.iter().enumerate() {
            guards[g] = None;
            let live = guards.iter().rposition(Option::is_some);
            assert_eq!(
                receiver(&recorders, &mut seen),
                live,
                "{order:?}, after dropping {:?}",
                &order[..=dropped]
            );
        }
        assert!(!level_enabled!(Level::ERROR), "{order:?}: nothing is left");
        let _c = korvith::set_default(recorders[3].collector());
        assert_eq!(
            receiver(&recorders, &mut seen),
            Some(3),
            "{order:?}: a new one"
        );
    }
}

#[test]
fn guards_dropped_out_of_order_on_many_threads_leave_each_thread_right() {
    let threads: Vec<_> = (0..8)
        .map(|_| {
            std::thread::spawn(|| {
                for _ in 0..200 {
                    let (a, b) = (Recorder::new(), Recorder::new());
                    let ga = korvith::set_default(a.collector());
                    let gb = korvith::set_default(b.collector());
                    drop(ga);
                    work(1);
                    drop(gb);
                    work(2);
                    assert_eq!((a.spans().len(), b.spans().len()), (0, 1));
                    let c = Recorder::install();
                    work(3);
                    assert_eq!(c.spans().len(), 1, "a later collector receives its span");
                }
            })
        })
        .collect();
    for thread in threads {
        thread.join().unwrap();
    }
}
