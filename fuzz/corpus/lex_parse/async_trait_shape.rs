impl Service for Thing {
    fn call<'life0, 'async_trait>(&'life0 self, req: Request) -> ::core::pin::Pin<Box<dyn ::core::future::Future<Output = Response> + ::core::marker::Send + 'async_trait>>
    where 'life0: 'async_trait, Self: 'async_trait
    {
        Box::pin(async move { let __self = self; let req = req; __self.handle(req).await })
    }
}
