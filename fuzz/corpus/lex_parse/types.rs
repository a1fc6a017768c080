fn ty<F: for<'a> Fn(&'a str) -> &'a str>(f: F) -> impl Iterator<Item = u8> + use<'_, F>
where
    <F as FnOnce(&str)>::Output: Sized,
    dyn Send + 'static: Sized,
{
    let _: (*const u8, *mut [u8], [u8; 4], fn(u8) -> !, unsafe extern "C" fn(...), Vec<{ 3 }>, _);
    todo!()
}
