//! Span ids: never zero, unique within the process, and what can stand for one.

use std::fmt;
use std::num::NonZeroU64;

/// A span's identity, unique within the process.
///
/// ```
/// let id = korvith::Id::from_u64(7);
/// assert_eq!(id.into_u64(), 7);
/// ```
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Id(NonZeroU64);

impl Id {
    /// The id with the number `n`, for the runtime's own collectors, whose numbers come
    /// from an [`Id`]; other code uses `Id::try_from(n)`.
    #[doc(hidden)]
    pub fn from_u64(n: u64) -> Id {
        Id(NonZeroU64::new(n).expect("span ids are never zero"))
    }

    /// The id's number.
    ///
    /// ```
    /// assert_eq!(korvith::Id::from_u64(9).into_u64(), 9);
    /// ```
    pub fn into_u64(self) -> u64 {
        self.0.get()
    }
}

impl From<NonZeroU64> for Id {
    /// ```
    /// let n = std::num::NonZeroU64::new(4).unwrap();
    /// assert_eq!(korvith::Id::from(n).into_u64(), 4);
    /// ```
    fn from(n: NonZeroU64) -> Id {
        Id(n)
    }
}

/// The error of `Id::try_from(0)`: ids start at one.
///
/// ```
/// use std::convert::TryFrom;
/// let err = korvith::Id::try_from(0).unwrap_err();
/// assert_eq!(err.to_string(), "span ids are never zero");
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct ZeroIdError(());

impl fmt::Display for ZeroIdError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("span ids are never zero")
    }
}

impl std::error::Error for ZeroIdError {}

impl TryFrom<u64> for Id {
    type Error = ZeroIdError;

    /// The id with the number `n`.
    ///
    /// # Errors
    ///
    /// [`ZeroIdError`] when `n` is zero.
    ///
    /// ```
    /// use std::convert::TryFrom;
    /// assert_eq!(korvith::Id::try_from(3).unwrap().to_string(), "3");
    /// assert!(korvith::Id::try_from(0).is_err());
    /// ```
    fn try_from(n: u64) -> Result<Id, ZeroIdError> {
        NonZeroU64::new(n).map(Id).ok_or(ZeroIdError(()))
    }
}

impl fmt::Debug for Id {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Id({})", self.0)
    }
}

impl fmt::Display for Id {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(&self.0, f)
    }
}

/// Anything that can stand for a span where a parent or a cause is expected: a [`Span`](crate::Span),
/// an [`Id`], an `Option<Id>` (such as [`Span::id`](crate::Span::id)'s result, or a bare `None`), and
/// references to any of these.
///
/// `None`, a disabled span and `Option<Id>::None` stand for no span at all: as a parent
/// they make a root span, as a cause they link nothing.
///
/// ```
/// use korvith::{AsId, Id, Span};
/// assert_eq!(Span::none().as_id(), None);
/// assert_eq!(Id::from_u64(4).as_id(), Some(Id::from_u64(4)));
/// ```
pub trait AsId {
    /// The id this stands for, if any.
    fn as_id(&self) -> Option<Id>;
}

impl AsId for Id {
    fn as_id(&self) -> Option<Id> {
        Some(*self)
    }
}

// `Option<Id>` is the only `Option` implementing the trait, so that an unannotated
// `None` infers to it.
impl AsId for Option<Id> {
    fn as_id(&self) -> Option<Id> {
        *self
    }
}

impl<T: AsId + ?Sized> AsId for &T {
    fn as_id(&self) -> Option<Id> {
        (**self).as_id()
    }
}

impl<T: AsId + ?Sized> AsId for &mut T {
    fn as_id(&self) -> Option<Id> {
        (**self).as_id()
    }
}
