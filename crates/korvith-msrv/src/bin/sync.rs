//! Synchronous functions: parameters recorded or skipped, levels, nesting, a method.
use korvith::Level;

#[derive(Debug)]
struct Config {
    retries: u8,
}

struct Store;

impl Store {
    #[korvith::instrument(skip(self))]
    fn get(&self, key: &str) -> usize {
        korvith::event!(Level::INFO, "reading");
        key.len()
    }
}

#[korvith::instrument(level = "debug", skip(store))]
fn load(store: &Store, config: Config, keys: Vec<&str>) -> usize {
    keys.iter().map(|k| store.get(k)).sum::<usize>() + usize::from(config.retries)
}

#[korvith::instrument(name = "renamed")]
fn plain(n: u64) {
    korvith::event!(Level::WARN, n, "plain");
}

fn main() {
    korvith::printer::install().expect("the first collector");
    let total = load(&Store, Config { retries: 2 }, vec!["a", "bc"]);
    plain(total as u64);
    korvith::set_max_level(Some(Level::INFO));
    load(&Store, Config { retries: 3 }, vec!["d"]);
}

// stderr: INFO load{config=Config { retries: 2 } keys=["a", "bc"]}:get{key=a}: sync: reading
// stderr: INFO load{config=Config { retries: 2 } keys=["a", "bc"]}:get{key=bc}: sync: reading
// stderr: WARN renamed{n=5}: sync: plain n=5
// stderr: INFO get{key=d}: sync: reading
