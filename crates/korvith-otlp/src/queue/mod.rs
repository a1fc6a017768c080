//! The export thread: a bounded queue that never blocks the instrumented code, batches
//! sent by size or delay, retries with exponential backoff and jitter, and a shutdown
//! that keeps to its deadline.

pub(crate) mod handoff;
mod prefetch;
pub(crate) mod report;
pub(crate) mod signal;

use crate::config::Config;
use crate::http::client as http;
use crate::http::status_body;
use crate::logs::LogStats;
use crate::propagation::ids;
use crate::queue::handoff::Appended;
use crate::queue::report::{Kind, Reporter};
use crate::queue::signal::{Front, Signal, SpanBatch};
use crate::wire::model::Resource;
use crate::wire::partial_success::{self as partial, Partial};
use std::collections::VecDeque;
use std::io;
use std::panic::{self, AssertUnwindSafe};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Condvar, Mutex, MutexGuard};
use std::thread::JoinHandle;
use std::time::{Duration, Instant};

/// The exporter's counters, for health checks. Every span handed to the exporter ends
/// up in exactly one of them once it has been dealt with.
///
/// ```
/// let stats = korvith_otlp::Stats::default();
/// assert_eq!(stats.exported + stats.dropped + stats.failed, 0);
/// ```
#[derive(Clone, Debug, Default, PartialEq, Eq)]
#[non_exhaustive]
pub struct Stats {
    /// Spans the backend accepted (a 2xx answer, less what its partial success
    /// rejected).
    pub exported: u64,
    /// Spans never sent: the queue was full, or they were still queued when the
    /// shutdown deadline passed.
    pub dropped: u64,
    /// Spans sent without success: the backend refused them (a 4xx other than 429, a
    /// 5xx other than 502, 503 and 504, an answer that is not HTTP, or a 2xx whose
    /// partial success rejected them), every retry failed, or sending their batch
    /// panicked.
    pub failed: u64,
    /// Events that happened outside any span while log records are not exported
    /// ([`Builder::logs`](crate::Builder::logs)): counted, not sent.
    pub events_outside_spans: u64,
    /// What went wrong last, if anything did.
    pub last_error: Option<String>,
    /// The same counters for log records, which have a queue and a thread of their own.
    pub logs: LogStats,
}

#[derive(Default)]
struct Counters {
    exported: AtomicU64,
    dropped: AtomicU64,
    failed: AtomicU64,
    events_outside_spans: AtomicU64,
}

struct State<T> {
    queue: VecDeque<T>,
    /// The spans or records of the items queued.
    queued: usize,
    /// The export thread waits for work (`wake`): a push that completes a batch
    /// wakes it then only (waking costs a system call, even with nobody waiting).
    idle: bool,
    /// Set by shutdown: export what is queued, and stop before this instant.
    shutdown_by: Option<Instant>,
    flush_requested: u64,
    flush_done: u64,
    finished: bool,
    last_error: Option<String>,
}

struct Shared<T: Signal> {
    state: Mutex<State<T>>,
    /// Wakes the export thread: a full batch, a flush, a shutdown.
    wake: Condvar,
    /// Wakes callers waiting for a flush or the end of the thread.
    progress: Condvar,
    counters: Counters,
    /// Items in the making on the application threads.
    front: T::Front,
}

impl<T: Signal> Shared<T> {
    fn lock(&self) -> MutexGuard<'_, State<T>> {
        self.state.lock().unwrap_or_else(|p| p.into_inner())
    }

    /// Waits on `condvar` until woken or `until`; false (at once) when `until` has passed.
    fn wait_until<'a>(
        condvar: &Condvar,
        state: MutexGuard<'a, State<T>>,
        until: Instant,
    ) -> (MutexGuard<'a, State<T>>, bool) {
        let left = until.saturating_duration_since(Instant::now());
        if left.is_zero() {
            return (state, false);
        }
        let state = condvar
            .wait_timeout(state, left)
            .unwrap_or_else(|p| p.into_inner())
            .0;
        (state, true)
    }

    fn set_error(&self, message: String) {
        self.lock().last_error = Some(message);
    }
}

/// The handle the collector pushes finished spans into.
pub(crate) struct Exporter<T: Signal = SpanBatch> {
    shared: Arc<Shared<T>>,
    capacity: usize,
    batch_size: usize,
    shutdown_timeout: Duration,
    thread: Mutex<Option<JoinHandle<()>>>,
}

impl<T: Signal> Exporter<T> {
    pub(crate) fn start(config: Config, resource: Resource) -> io::Result<Exporter<T>> {
        let shared = Arc::new(Shared {
            state: Mutex::new(State {
                // Room for the usual queue up front: no reallocation while spans pour in.
                queue: VecDeque::new(),
                queued: 0,
                idle: false,
                shutdown_by: None,
                flush_requested: 0,
                flush_done: 0,
                finished: false,
                last_error: None,
            }),
            wake: Condvar::new(),
            progress: Condvar::new(),
            counters: Counters::default(),
            front: T::front(config.settings.queue_size, config.settings.batch_size),
        });
        let capacity = config.settings.queue_size;
        let batch_size = config.settings.batch_size;
        let shutdown_timeout = config.settings.shutdown_timeout;
        let content_type = signal::content_type(config.settings.protocol);
        let client = http::Client::new(
            config.endpoint.clone(),
            &config.settings.headers,
            content_type,
        );
        let reporter = Reporter::stderr(config.settings.report_errors);
        let worker = Worker {
            shared: Arc::clone(&shared),
            config,
            resource,
            batch_size,
            client,
            reporter,
            dropped_seen: 0,
            body: Vec::new(),
        };
        let thread = std::thread::Builder::new()
            .name(T::THREAD_NAME.to_owned())
            .spawn(move || worker.run())?;
        Ok(Exporter {
            shared,
            capacity,
            batch_size,
            shutdown_timeout,
            thread: Mutex::new(Some(thread)),
        })
    }

    /// Queues an item, or drops and counts it when the queue is full or the exporter is
    /// shutting down. Never waits for the network.
    pub(crate) fn push(&self, item: T) {
        let n = item.count();
        let mut state = self.shared.lock();
        if state.queued + n > self.capacity || state.shutdown_by.is_some() {
            drop(state);
            self.shared
                .counters
                .dropped
                .fetch_add(n as u64, Ordering::Relaxed);
            self.shared.front.done(item);
            return;
        }
        state.queue.push_back(item);
        state.queued += n;
        let wake = state.idle && (T::WHOLE || state.queued >= self.batch_size);
        drop(state);
        if wake {
            self.shared.wake.notify_one();
        }
    }

    pub(crate) fn count_event_outside_spans(&self) {
        self.shared
            .counters
            .events_outside_spans
            .fetch_add(1, Ordering::Relaxed);
    }

    pub(crate) fn stats(&self) -> Stats {
        let c = &self.shared.counters;
        Stats {
            exported: c.exported.load(Ordering::Relaxed),
            dropped: c.dropped.load(Ordering::Relaxed) + self.shared.front.late(),
            failed: c.failed.load(Ordering::Relaxed),
            events_outside_spans: c.events_outside_spans.load(Ordering::Relaxed),
            last_error: self.shared.lock().last_error.clone(),
            logs: LogStats::default(),
        }
    }

    /// Exports everything queued now and waits for it, at most `timeout`; whether it
    /// finished in time.
    pub(crate) fn flush(&self, timeout: Duration) -> bool {
        let until = after(timeout);
        let mut state = self.shared.lock();
        if state.finished {
            return state.queue.is_empty();
        }
        state.flush_requested += 1;
        let ticket = state.flush_requested;
        self.shared.wake.notify_one();
        while state.flush_done < ticket && !state.finished {
            let (next, in_time) = Shared::wait_until(&self.shared.progress, state, until);
            if !in_time {
                return false;
            }
            state = next;
        }
        true
    }

    /// Tells the thread to send what is queued and stop by `until`, without waiting.
    pub(crate) fn stop_by(&self, until: Instant) {
        let mut state = self.shared.lock();
        if state.shutdown_by.map_or(true, |by| until < by) {
            state.shutdown_by = Some(until);
        }
        self.shared.front.close();
        self.shared.wake.notify_one();
    }

    /// Exports what is queued, then stops the thread; returns by `timeout` whatever
    /// happens (spans still queued then are counted as dropped). Later calls return at
    /// once.
    pub(crate) fn shutdown(&self, timeout: Duration) -> Stats {
        let until = after(timeout);
        self.stop_by(until);
        {
            let mut state = self.shared.lock();
            // A little past the deadline: the thread gives up at the deadline itself.
            let give_up = until + Duration::from_millis(50);
            while !state.finished {
                let (next, in_time) = Shared::wait_until(&self.shared.progress, state, give_up);
                state = next;
                if !in_time {
                    break;
                }
            }
            if state.finished {
                drop(state);
                if let Some(thread) = self.thread.lock().unwrap_or_else(|p| p.into_inner()).take() {
                    let _ = thread.join();
                }
            }
        }
        self.stats()
    }
}

impl Exporter<SpanBatch> {
    /// Queues a finished span, which `encode` appends to this thread's batch, or drops
    /// and counts it when the queue is full or the exporter is shutting down. Takes a
    /// lock only to hand over a full batch.
    pub(crate) fn push_span(&self, encode: impl FnOnce(&mut Vec<u8>)) {
        match self.shared.front.append(encode) {
            Appended::Kept => {}
            Appended::Dropped => {
                self.shared.counters.dropped.fetch_add(1, Ordering::Relaxed);
            }
            Appended::Full(batch) => self.push(SpanBatch(batch)),
        }
    }
}

/// The last handle is gone: the export thread is told to send what is queued within
/// the shutdown timeout and stop, and nobody waits for it. The last handle may be a span
/// closing on any thread (a span keeps its collector alive), which must never block on
/// the network; only an explicit shutdown waits.
impl<T: Signal> Drop for Exporter<T> {
    fn drop(&mut self) {
        let mut state = self.shared.lock();
        if state.shutdown_by.is_none() {
            state.shutdown_by = Some(after(self.shutdown_timeout));
        }
        self.shared.front.close();
        drop(state);
        self.shared.wake.notify_one();
    }
}

/// What the backend said with its status, for the error: `": message"` or nothing.
fn said(r: &http::Response) -> String {
    status_body::message(&r.body, r.body_type).map_or_else(String::new, |m| format!(": {}", m))
}

/// `now + wait`, or a time too far ahead to matter when that does not fit.
fn after(wait: Duration) -> Instant {
    let now = Instant::now();
    now.checked_add(wait)
        .unwrap_or_else(|| now + Duration::from_secs(1 << 32))
}

/// The longest `Retry-After` that is honoured as given.
const MAX_RETRY_AFTER: Duration = Duration::from_secs(300);

/// Exponential backoff with jitter: before try `attempt + 1`, a wait between half and all
/// of `initial * 2^(attempt-1)`, capped at `max`; `random` in `[0, 1)` picks where.
fn backoff(initial: Duration, max: Duration, attempt: u32, random: f64) -> Duration {
    let base = initial.as_secs_f64() * 2f64.powi(attempt.saturating_sub(1).min(30) as i32);
    Duration::from_secs_f64(base.min(max.as_secs_f64()) * (0.5 + 0.5 * random))
}

struct Worker<T: Signal> {
    shared: Arc<Shared<T>>,
    config: Config,
    resource: Resource,
    batch_size: usize,
    client: http::Client,
    reporter: Reporter,
    /// The dropped count last looked at, to tell new drops.
    dropped_seen: u64,
    /// The request body, its room reused.
    body: Vec<u8>,
}

enum Outcome {
    /// Accepted, but for what the backend's partial success says.
    Exported(Option<Partial>),
    /// Worth another try, after the server's `Retry-After` if it gave one.
    Retry(Option<Duration>, Kind, String),
    Failed(Kind, String),
}

impl<T: Signal> Worker<T> {
    fn run(mut self) {
        let delay = self.config.settings.delay;
        let mut due = after(delay);
        // Reused from batch to batch: the items taken, those collected from the threads.
        let mut batch: Vec<T> = Vec::new();
        let mut partial: Vec<T> = Vec::new();
        loop {
            let flush_ticket = {
                let mut state = self.shared.lock();
                loop {
                    let flushing = state.flush_requested > state.flush_done;
                    let now = Instant::now();
                    let time_up = now >= due;
                    // What the threads have in the making goes when its time is up, for a
                    // flush and at shutdown.
                    if time_up || flushing || state.shutdown_by.is_some() {
                        self.shared.front.collect(&mut partial);
                        for item in partial.drain(..) {
                            state.queued += item.count();
                            state.queue.push_back(item);
                        }
                    }
                    let ready =
                        state.queued >= self.batch_size || (T::WHOLE && !state.queue.is_empty());
                    if ready
                        || state.shutdown_by.is_some()
                        || flushing
                        || (time_up && !state.queue.is_empty())
                    {
                        break;
                    }
                    if time_up {
                        due = now + delay;
                    }
                    state.idle = true;
                    state = Shared::wait_until(&self.shared.wake, state, due).0;
                    state.idle = false;
                }
                if let Some(by) = state.shutdown_by {
                    if state.queue.is_empty() || Instant::now() >= by {
                        let mut left = state.queued as u64;
                        state.queued = 0;
                        for item in state.queue.drain(..) {
                            self.shared.front.done(item);
                        }
                        left += self.shared.front.finish();
                        self.shared
                            .counters
                            .dropped
                            .fetch_add(left, Ordering::Relaxed);
                        state.finished = true;
                        state.flush_done = state.flush_requested;
                        self.shared.progress.notify_all();
                        return;
                    }
                }
                // Whole items, up to the batch size (at least one).
                let mut n = 0;
                while let Some(next) = state.queue.front() {
                    if !batch.is_empty() && n + next.count() > self.batch_size {
                        break;
                    }
                    n += next.count();
                    let mut item = state.queue.pop_front().unwrap();
                    self.shared.front.taken(&mut item);
                    batch.push(item);
                }
                state.queued -= n;
                // A flush is complete once what was queued when it was asked is sent.
                if state.queue.is_empty() {
                    Some(state.flush_requested)
                } else {
                    None
                }
            };
            if !batch.is_empty() {
                let n = batch.iter().map(|item| item.count() as u64).sum();
                let items = &batch[..];
                self.guarded(n, |worker| worker.send(items));
            }
            // Kept for reuse before a waiting flush is told.
            for item in batch.drain(..) {
                self.shared.front.done(item);
            }
            self.tell_drops();
            due = after(delay);
            if let Some(ticket) = flush_ticket {
                let mut state = self.shared.lock();
                if ticket > state.flush_done {
                    state.flush_done = ticket;
                }
                self.shared.progress.notify_all();
            }
        }
    }

    /// Deals with one batch of `n` spans; whatever goes wrong in it (a panic included)
    /// costs that batch only, counted as failed, and the thread goes on with the next.
    fn guarded(&mut self, n: u64, deal: impl FnOnce(&mut Worker<T>)) {
        let dealt = panic::catch_unwind(AssertUnwindSafe(|| deal(self)));
        if let Err(payload) = dealt {
            // The connection may be in the middle of an exchange.
            self.client.disconnect();
            let what = payload
                .downcast_ref::<&str>()
                .copied()
                .or_else(|| payload.downcast_ref::<String>().map(String::as_str))
                .unwrap_or("a panic");
            self.fail(n, Kind::Panic, format!("sending a batch failed: {}", what));
        }
    }

    fn send(&mut self, batch: &[T]) {
        // The body's room is kept from request to request: no growing it again each time.
        let mut body = std::mem::take(&mut self.body);
        T::encode(
            &self.resource,
            batch,
            self.config.settings.protocol,
            &mut body,
        );
        let n = batch.iter().map(|item| item.count() as u64).sum();
        self.send_body(&body, n);
        self.body = body;
    }

    fn send_body(&mut self, body: &[u8], n: u64) {
        let mut attempt: u32 = 0;
        loop {
            let shutdown_by = self.shared.lock().shutdown_by;
            let mut deadline = after(self.config.settings.timeout);
            if let Some(by) = shutdown_by {
                deadline = deadline.min(by);
            }
            match self.attempt(body, deadline) {
                Outcome::Exported(partial) => return self.exported(n, partial),
                Outcome::Failed(kind, why) => return self.fail(n, kind, why),
                Outcome::Retry(after, kind, why) => {
                    attempt += 1;
                    if attempt >= self.config.settings.max_attempts {
                        let why = format!("{} (gave up after {} attempts)", why, attempt);
                        return self.fail(n, kind, why);
                    }
                    // Told at the first try that failed, not only once every retry
                    // has (which takes half a minute with the default backoff).
                    let told = format!("exporting {} failed, trying again: {}", T::NOUN, why);
                    self.reporter.failure(kind, &told, Instant::now());
                    // The server's Retry-After, within reason: a stalled exporter only
                    // drops what comes next.
                    let wait = match after {
                        Some(after) => after.min(MAX_RETRY_AFTER),
                        None => self.backoff(attempt),
                    };
                    if !self.sleep(wait) {
                        let why =
                            format!("{} (shutdown deadline reached before the next retry)", why);
                        return self.fail(n, kind, why);
                    }
                }
            }
        }
    }

    fn attempt(&mut self, body: &[u8], deadline: Instant) -> Outcome {
        match self.client.post(body, deadline) {
            Ok(r) if (200..300).contains(&r.status) => {
                Outcome::Exported(partial::partial(&r.body, r.body_type))
            }
            Ok(r) if matches!(r.status, 429 | 502 | 503 | 504) => Outcome::Retry(
                r.retry_after,
                Kind::Status(r.status),
                format!("the backend answered {}{}", r.status, said(&r)),
            ),
            Ok(r) => Outcome::Failed(
                Kind::Status(r.status),
                format!(
                    "the backend refused the {} with status {}{}",
                    T::NOUN,
                    r.status,
                    said(&r)
                ),
            ),
            Err(http::Failure::Malformed(what)) => Outcome::Failed(
                Kind::Malformed,
                format!("malformed HTTP response: {}", what),
            ),
            Err(http::Failure::Transport(e)) => Outcome::Retry(
                None,
                Kind::Unreachable(e.kind()),
                format!("cannot reach {}: {}", self.config.settings.endpoint, e),
            ),
        }
    }

    /// `n` items accepted, less what the backend's partial success says it rejected
    /// (those failed); its message alone is a warning, told once.
    fn exported(&mut self, n: u64, partial: Option<Partial>) {
        let rejected = partial.as_ref().map_or(0, |p| p.rejected.min(n));
        let counters = &self.shared.counters;
        counters.exported.fetch_add(n - rejected, Ordering::Relaxed);
        let message = partial.and_then(|p| p.message);
        let said = message
            .as_deref()
            .map_or_else(String::new, |m| format!(": {}", m));
        if rejected > 0 {
            let why = format!(
                "the backend rejected {} of {} {}{}",
                rejected,
                n,
                T::NOUN,
                said
            );
            return self.fail(rejected, Kind::Rejected, why);
        }
        let now = Instant::now();
        if message.is_some() {
            let told = format!(
                "the backend accepted the {} with a warning{}",
                T::NOUN,
                said
            );
            self.reporter.failure(Kind::Warning, &told, now);
        }
        self.reporter.success(&self.config.settings.endpoint, now);
    }

    fn fail(&mut self, n: u64, kind: Kind, why: String) {
        self.shared.counters.failed.fetch_add(n, Ordering::Relaxed);
        let told = format!("{} not exported ({} in the batch): {}", T::NOUN, n, why);
        self.reporter.failure(kind, &told, Instant::now());
        self.shared.set_error(why);
    }

    /// Tells what was dropped at the queue since the last look; the instrumented
    /// threads that dropped it only counted.
    fn tell_drops(&mut self) {
        let dropped = self.shared.counters.dropped.load(Ordering::Relaxed);
        if dropped > self.dropped_seen {
            self.dropped_seen = dropped;
            let told = format!(
                "{} dropped because the queue was full ({} so far, the queue holds {}); a larger queue or a faster backend keeps them",
                T::NOUN, dropped, self.config.settings.queue_size
            );
            self.reporter
                .failure(Kind::QueueFull, &told, Instant::now());
        }
    }

    fn backoff(&self, attempt: u32) -> Duration {
        let s = &self.config.settings;
        backoff(s.initial_backoff, s.max_backoff, attempt, ids::next_f64())
    }

    /// Sleeps `wait` unless shutdown's deadline comes first; false when it would.
    fn sleep(&self, wait: Duration) -> bool {
        let until = after(wait);
        let mut state = self.shared.lock();
        loop {
            if let Some(by) = state.shutdown_by {
                if by <= until {
                    return false;
                }
            }
            let (next, in_time) = Shared::wait_until(&self.shared.wake, state, until);
            if !in_time {
                return true;
            }
            state = next;
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::config::Settings;
    use crate::propagation::ids::{SpanId, TraceId};
    use std::io::{BufRead, BufReader, Read, Write};
    use std::net::TcpListener;

    /// A finished span as the collector encodes it: ids, name and times.
    fn span(out: &mut Vec<u8>) {
        let mut w = crate::wire::protobuf::Writer::with(std::mem::take(out));
        w.message(2, |w| {
            w.bytes(1, &TraceId::random().to_bytes());
            w.bytes(2, &SpanId::random().to_bytes());
            w.bytes(5, b"s");
            w.uint(6, 1);
            w.fixed64(7, 1);
            w.fixed64(8, 2);
        });
        *out = w.finish();
    }

    /// A sink on 127.0.0.1 answering request n with `answers[n]` (the last one
    /// repeating; `None`: never answers); returns its URL and the body sizes it got.
    fn sink(answers: Vec<Option<&'static str>>) -> (String, Arc<Mutex<Vec<usize>>>) {
        let listener = TcpListener::bind("127.0.0.1:0").unwrap();
        let url = format!("http://{}/v1/traces", listener.local_addr().unwrap());
        let bodies = Arc::new(Mutex::new(Vec::new()));
        let seen = Arc::clone(&bodies);
        std::thread::spawn(move || {
            for (n, stream) in listener.incoming().enumerate() {
                let mut stream = match stream {
                    Ok(s) => s,
                    Err(_) => return,
                };
                let mut reader = BufReader::new(stream.try_clone().unwrap());
                let mut length = 0;
                loop {
                    let mut line = String::new();
                    if reader.read_line(&mut line).unwrap_or(0) == 0 || line == "\r\n" {
                        break;
                    }
                    if let Some(v) = line.to_ascii_lowercase().strip_prefix("content-length:") {
                        length = v.trim().parse().unwrap();
                    }
                }
                let mut body = vec![0; length];
                let _ = reader.read_exact(&mut body);
                seen.lock().unwrap().push(length);
                match answers[n.min(answers.len() - 1)] {
                    Some(answer) => {
                        let _ = stream.write_all(answer.as_bytes());
                    }
                    None => std::thread::sleep(Duration::from_secs(5)),
                }
            }
        });
        (url, bodies)
    }

    fn exporter(url: &str, batch: usize, queue: usize) -> Exporter {
        let mut s = Settings::defaults();
        s.endpoint = url.to_owned();
        s.batch_size = batch;
        s.queue_size = queue;
        s.delay = Duration::from_secs(60);
        s.initial_backoff = Duration::from_millis(10);
        s.timeout = Duration::from_millis(300);
        s.max_attempts = 3;
        s.report_errors = false;
        Exporter::start(s.resolve().unwrap(), Settings::defaults().resource(None)).unwrap()
    }

    const OK: &str = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    const UNAVAILABLE: &str = "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n";

    #[test]
    fn backoff_doubles_with_jitter_up_to_the_cap() {
        let ms = |attempt, random| {
            backoff(
                Duration::from_millis(100),
                Duration::from_secs(1),
                attempt,
                random,
            )
            .as_millis()
        };
        let cases = [
            (1, 0.0, 50),
            (1, 0.999_999, 99),
            (2, 0.0, 100),
            (3, 0.5, 300),
            (4, 0.0, 400),
            (5, 0.0, 500),
            (9, 0.999_999, 999),
            (u32::MAX, 0.0, 500),
        ];
        for (attempt, random, want) in cases {
            assert_eq!(
                ms(attempt, random),
                want,
                "attempt {attempt}, random {random}"
            );
        }
    }

    #[test]
    fn full_batches_go_at_once_the_rest_on_flush_and_503_is_retried() {
        let (url, bodies) = sink(vec![Some(UNAVAILABLE), Some(OK)]);
        let e = exporter(&url, 4, 100);
        for _ in 0..10 {
            e.push_span(span);
        }
        assert!(e.flush(Duration::from_secs(5)));
        let stats = e.stats();
        assert_eq!(
            (stats.exported, stats.dropped, stats.failed),
            (10, 0, 0),
            "{stats:?}"
        );
        // Batches of 4, 4 and 2; the first was sent twice.
        let sizes = bodies.lock().unwrap().clone();
        assert_eq!(sizes.len(), 4, "{sizes:?}");
        assert_eq!(sizes[0], sizes[1]);
        assert!(sizes[3] < sizes[2]);
        e.push_span(span);
        let stats = e.shutdown(Duration::from_secs(5));
        assert_eq!(stats.exported, 11);
        e.push_span(span);
        assert_eq!(
            e.stats().dropped,
            1,
            "spans closed after shutdown are dropped"
        );
    }

    #[test]
    fn a_panic_in_a_batch_costs_that_batch_and_the_thread_goes_on() {
        let (url, _) = sink(vec![Some(OK)]);
        let e = exporter(&url, 1, 10);
        let mut s = Settings::defaults();
        s.endpoint = url;
        let config = s.resolve().unwrap();
        let mut worker = Worker {
            shared: Arc::clone(&e.shared),
            client: http::Client::new(config.endpoint.clone(), &[], "application/x-protobuf"),
            config,
            resource: Settings::defaults().resource(None),
            batch_size: 1,
            reporter: Reporter::captured(Duration::ZERO).0,
            dropped_seen: 0,
            body: Vec::new(),
        };
        let (reporter, told) = Reporter::captured(Duration::ZERO);
        worker.reporter = reporter;
        worker.guarded(3, |_| panic!("a bug in one batch"));
        let mut one = crate::queue::handoff::Batch::default();
        span(&mut one.bytes);
        one.spans = 1;
        worker.guarded(1, |w| w.send(&[SpanBatch(Box::new(one))]));
        // Drops counted by the instrumented threads are told by this one.
        e.shared.counters.dropped.fetch_add(5, Ordering::Relaxed);
        worker.tell_drops();
        worker.tell_drops();
        let stats = e.stats();
        assert_eq!((stats.exported, stats.failed), (1, 3), "{stats:?}");
        assert!(
            stats.last_error.unwrap().contains("a bug in one batch"),
            "the panic's message is the error"
        );
        let told = String::from_utf8(told.lock().unwrap().clone()).unwrap();
        let lines: Vec<&str> = told.lines().collect();
        assert_eq!(lines.len(), 3, "{told}");
        assert!(lines[0].starts_with("korvith-otlp: spans not exported (3 in the batch): sending a batch failed: a bug in one batch;"), "{told}");
        assert!(lines[1].ends_with("works again"), "{told}");
        assert!(
            lines[2].starts_with(
                "korvith-otlp: spans dropped because the queue was full (5 so far, the queue holds"
            ),
            "{told}"
        );
    }

    #[test]
    fn shutdown_keeps_its_deadline_when_the_backend_never_answers() {
        let (url, _) = sink(vec![None]);
        let e = exporter(&url, 1000, 3);
        for _ in 0..5 {
            e.push_span(span);
        }
        let t0 = Instant::now();
        let mut stats = e.shutdown(Duration::from_millis(200));
        assert!(
            t0.elapsed() < Duration::from_millis(400),
            "{:?}",
            t0.elapsed()
        );
        // On a loaded machine the thread may count its failure a little after
        // shutdown has returned (it gives the thread 50 ms past the deadline).
        let settled = Instant::now() + Duration::from_secs(5);
        while stats.exported + stats.dropped + stats.failed < 5 && Instant::now() < settled {
            std::thread::sleep(Duration::from_millis(5));
            stats = e.stats();
        }
        // Three queued (two over the limit), sent once and not answered in time.
        assert_eq!(
            (stats.exported, stats.dropped, stats.failed),
            (0, 2, 3),
            "{stats:?}"
        );
    }
}
