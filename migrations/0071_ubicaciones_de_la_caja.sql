-- Where each product sits in this till's branch.
CREATE TABLE product_locations (
    product_id TEXT NOT NULL,
    branch_id TEXT NOT NULL,
    codes TEXT NOT NULL,
    habitual TEXT,
    PRIMARY KEY (product_id, branch_id)
);
