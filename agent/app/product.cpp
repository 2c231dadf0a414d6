#include "agent/app/product.hpp"

#include <algorithm>

namespace zilk::app {

std::vector<std::unique_ptr<Product>> installed_products(const std::vector<std::string>& ids) {
    std::vector<std::unique_ptr<Product>> products;
    for (auto make : {make_launcher_product, make_watcher_product}) {
        auto product = make();
        if (std::find(ids.begin(), ids.end(), product->id()) != ids.end()) {
            products.push_back(std::move(product));
        }
    }
    return products;
}

} // namespace zilk::app
