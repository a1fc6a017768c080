#[instrument(level = "debug", skip(conn), fields(req.id = %id, extra), err, ret(Debug))]
pub async fn fetch(conn: &Conn, id: u64, _: (), mut n: i32) -> Result<Row, DbError> {
    n += 1;
    conn.get(id).await.map_err(|e| DbError::from(e))
}
