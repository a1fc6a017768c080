//! A store trait whose async methods `#[async_trait]` rewrites into ordinary methods that
//! return a boxed future, and an implementation whose methods carry
//! `#[korvith::instrument]`. async-trait expands first, so the instrument macro sees the
//! rewritten methods; tests/spans.rs checks with the recorder that each span covers the
//! future's execution.
//!
//! Two lint warnings are expected from this file, and scripts/checks/50-async-trait.sh checks
//! that they, and only they, appear: the inner `#![allow(...)]` attributes at the top of
//! `get` and of `first_in_module::hidden` must stay inside those functions instead of
//! silencing `total` or `first_in_module::never_used`.

use async_trait::async_trait;
use korvith::{instrument, Level};
use std::collections::BTreeMap;
use std::fmt;
use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll};

/// Pending once (waking itself), then ready: a real suspension point.
pub struct Pause(bool);

impl Future for Pause {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            return Poll::Ready(());
        }
        self.0 = true;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

pub fn pause() -> Pause {
    Pause(false)
}

#[derive(Debug, Clone, PartialEq, Eq)]
pub enum StoreError {
    Missing(String),
}

impl fmt::Display for StoreError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            StoreError::Missing(key) => write!(f, "no key `{key}`"),
        }
    }
}

#[async_trait]
pub trait Store {
    async fn get(&self, key: &str) -> Result<u32, StoreError>;
    async fn put(&mut self, key: String, value: u32) -> Option<u32>;
    async fn total(&self) -> u64;
    async fn rename(&mut self, names: (String, String)) -> Result<(), StoreError>;
    async fn describe(self) -> String
    where
        Self: Sized;
}

#[derive(Debug, Default)]
pub struct MemStore {
    pub name: String,
    map: BTreeMap<String, u32>,
}

impl MemStore {
    pub fn named(name: &str) -> MemStore {
        MemStore {
            name: name.to_string(),
            map: BTreeMap::new(),
        }
    }
}

#[async_trait]
impl Store for MemStore {
    #[instrument(err, fields(store = self.name.as_str()))]
    async fn get(&self, key: &str) -> Result<u32, StoreError> {
        #![allow(unused_variables)]
        let unused = 0;
        pause().await;
        korvith::event!(Level::DEBUG, "looked up");
        self.map
            .get(key)
            .copied()
            .ok_or_else(|| StoreError::Missing(key.to_string()))
    }

    #[instrument(ret, skip(value), fields(len = key.len()))]
    async fn put(&mut self, key: String, value: u32) -> Option<u32> {
        pause().await;
        self.map.insert(key, value)
    }

    #[instrument(skip(self), level = "debug", ret(Display))]
    async fn total(&self) -> u64 {
        let unused_here = 1;
        pause().await;
        self.map.values().map(|&v| u64::from(v)).sum()
    }

    #[instrument(err(Debug), ret, fields(kind = std::any::type_name::<Self>()))]
    async fn rename(&mut self, (from, to): (String, String)) -> Result<(), StoreError> {
        pause().await;
        let value = self.map.remove(&from).ok_or(StoreError::Missing(from))?;
        self.map.insert(to, value);
        Ok(())
    }

    #[instrument(skip_all, name = "describe_store", target = "store")]
    async fn describe(self) -> String {
        pause().await;
        format!("{} holds {}", self.name, self.map.len())
    }
}

/// A hand-written pinned shape that stands first in its module: the inner attribute of its
/// body silences its own dead-code warning and not that of `never_used`.
pub mod first_in_module {
    #[korvith::instrument]
    fn hidden() -> std::pin::Pin<Box<dyn std::future::Future<Output = u8>>> {
        #![allow(dead_code)]
        Box::pin(async { 1 })
    }

    fn never_used() {}
}
